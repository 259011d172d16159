// Serves the built boot page on loopback and opens it in headless Chromium with a stubbed page API.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';

const { chromium } = await import('playwright-core').catch(() => {
  throw new Error('playwright-core is missing: run `make deps` (or `npm ci` in tests/page)');
});

export const distDir = process.env.HARLUNE_FRONTEND_DIST;
if (!distDir) throw new Error('set HARLUNE_FRONTEND_DIST to the built frontend-dist folder (ctest sets it)');

const contentTypes = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css' };

// Records every path asked for, so tests can see the page makes no requests of its own.
export async function startStaticServer() {
  const requests = [];
  const server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
    requests.push(path);
    const file = normalize(join(distDir, path));
    try {
      if (!file.startsWith(distDir)) throw new Error('outside the dist folder');
      const body = await readFile(file);
      response.writeHead(200, { 'content-type': contentTypes[extname(file)] ?? 'application/octet-stream' });
      response.end(body);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/index.html`,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

export function launchChromium() {
  return chromium.launch({
    executablePath: process.env.HARLUNE_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
           '--disable-sync', '--no-first-run'],
  });
}

// Runs in the page before its scripts. Commands with a planned outcome settle at once, in plan order;
// the others stay pending until the test settles them. Outcomes: {resolve: value}, {reject: text} (a
// plain string, as command errors arrive) or {rejectError: text} (an Error object).
function installPageApiStub(plans) {
  const calls = [];
  const pending = [];
  const callbacks = new Map();
  const listeners = [];
  let nextId = 1;
  const settle = (outcome, resolve, reject) => {
    if ('resolve' in outcome) resolve(outcome.resolve);
    else if ('rejectError' in outcome) reject(new Error(outcome.rejectError));
    else reject(outcome.reject);
  };
  window.__HARLUNE_INTERNALS__ = {
    invoke(cmd, args = {}) {
      calls.push({ cmd, args: JSON.parse(JSON.stringify(args)) });
      if (cmd === 'plugin:event|listen') {
        const eventId = nextId++;
        listeners.push({ event: args.event, handler: args.handler, eventId });
        return Promise.resolve(eventId);
      }
      if (cmd === 'plugin:event|unlisten') {
        const index = listeners.findIndex((l) => l.eventId === args.eventId);
        if (index >= 0) listeners.splice(index, 1);
        return Promise.resolve(null);
      }
      return new Promise((resolve, reject) => {
        const outcome = plans[cmd]?.shift();
        if (outcome) settle(outcome, resolve, reject);
        else pending.push({ cmd, resolve, reject });
      });
    },
    transformCallback(fn) {
      const id = nextId++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
  };
  // One macrotask lets the page's promise handlers run before the test looks.
  const afterPageHandlers = () => new Promise((resolve) => setTimeout(resolve, 0));
  window.__pageApiStub = {
    calls,
    isListening: (event) => listeners.some((l) => l.event === event && callbacks.has(l.handler)),
    emit(event, payload) {
      for (const l of listeners.filter((l) => l.event === event)) {
        callbacks.get(l.handler)?.({ event, id: l.eventId, payload });
      }
      return afterPageHandlers();
    },
    settleOldest(cmd, outcome) {
      const index = pending.findIndex((p) => p.cmd === cmd);
      if (index < 0) throw new Error(`no pending ${cmd}`);
      const [call] = pending.splice(index, 1);
      settle(outcome, call.resolve, call.reject);
      return afterPageHandlers();
    },
  };
}

export async function openBootPage(browser, url, plans = {}) {
  const context = await browser.newContext();
  const page = await context.newPage();
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error.message));
  await page.addInitScript(installPageApiStub, plans);
  await page.goto(url);
  await page.waitForFunction(() => window.__pageApiStub.isListening('boot-error'));
  return {
    page,
    pageErrors,
    close: () => context.close(),
    calls: () => page.evaluate(() => window.__pageApiStub.calls),
    emit: (event, payload) => page.evaluate(([e, p]) => window.__pageApiStub.emit(e, p), [event, payload]),
    settle: (cmd, outcome) => page.evaluate(([c, o]) => window.__pageApiStub.settleOldest(c, o), [cmd, outcome]),
  };
}
