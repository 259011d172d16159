import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { after, afterEach, before, describe, it } from 'node:test';
import { distDir, launchChromium, openBootPage, startStaticServer } from './boot_page_harness.mjs';

const DEFAULT_API_BASE = 'http://127.0.0.1:8766';

// The DOM under #root as [tag, attributes, ...children]; the input's live value is read separately.
function rootOutline(page) {
  return page.evaluate(() => {
    const outline = (node) => node.nodeType === Node.TEXT_NODE ? node.data : [
      node.tagName.toLowerCase(),
      Object.fromEntries([...node.attributes].filter((a) => a.name !== 'value').map((a) => [a.name, a.value])),
      ...[...node.childNodes].map(outline),
    ];
    return [...document.getElementById('root').childNodes].map(outline);
  });
}

const connectingScreen = [
  ['div', { class: 'boot' },
    ['div', { class: 'boot-row' },
      ['span', { class: 'boot-dot', 'aria-hidden': 'true' },
        ['span', { class: 'boot-dot-ping' }],
        ['span', { class: 'boot-dot-core' }]],
      ['span', {}, 'Connecting…']]],
];

const errorScreen = (message) => [
  ['div', { class: 'boot' },
    ['div', { class: 'error-panel' },
      ['p', { class: 'error-title' }, 'Couldn’t start harlune'],
      ['p', { class: 'error-message' }, ...(message === '' ? [] : [message])],
      ['label', { class: 'label', for: 'api-base' }, 'Local gateway'],
      ['input', { id: 'api-base', type: 'url', placeholder: DEFAULT_API_BASE }],
      ['div', { class: 'actions' },
        ['button', { type: 'button', class: 'primary' }, 'Retry'],
        ['button', { type: 'button' }, 'Open logs']]]],
];

describe('boot page', () => {
  let browser;
  let server;
  let opened;

  before(async () => {
    server = await startStaticServer();
    browser = await launchChromium();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });
  afterEach(async () => {
    if (!opened) return;
    const { pageErrors, close } = opened;
    opened = undefined;
    await close();
    assert.deepEqual(pageErrors, [], 'the page must not throw or leave a rejection unhandled');
  });

  const open = async (plans) => (opened = await openBootPage(browser, server.url, plans));

  // Opens the page, fails the automatic connection and returns on the error screen.
  async function openOnErrorScreen(plans) {
    const boot = await open(plans);
    await boot.emit('boot-error', 'engine exited');
    return boot;
  }

  const serverInfoCases = [
    { name: 'a reply with an address fills the field', outcome: { resolve: { api_base: 'http://127.0.0.1:9001' } },
      field: 'http://127.0.0.1:9001' },
    { name: 'an empty address keeps the default', outcome: { resolve: { api_base: '' } }, field: DEFAULT_API_BASE },
    { name: 'a failure keeps the default', outcome: { reject: 'remote state lock poisoned' }, field: DEFAULT_API_BASE },
  ];
  for (const { name, outcome, field } of serverInfoCases) {
    it(`mount: shows Connecting…, ${name}`, async () => {
      const boot = await open({ get_server_info: [outcome] });
      assert.deepEqual(await rootOutline(boot.page), connectingScreen);
      const calls = await boot.calls();
      assert.deepEqual(calls.map((c) => c.cmd), ['get_server_info', 'plugin:event|listen']);
      assert.deepEqual(calls[1].args.target, { kind: 'Any' });
      assert.equal(calls[1].args.event, 'boot-error');

      await boot.emit('boot-error', 'engine exited');
      assert.equal(await boot.page.inputValue('#api-base'), field);
    });
  }

  it('mount: the shell loads its fingerprinted files and nothing else', async () => {
    server.requests.length = 0;
    const boot = await open();
    const [script, style] = await boot.page.evaluate(() => [
      document.querySelector('script[type=module]').getAttribute('src'),
      document.querySelector('link[rel=stylesheet]').getAttribute('href'),
    ]);
    assert.deepEqual(server.requests.sort(), ['/index.html', script.slice(1), style.slice(1)].sort());
    await boot.emit('boot-error', 'engine exited');
    const colours = await boot.page.evaluate(() => [
      getComputedStyle(document.querySelector('.error-message')).color,
      getComputedStyle(document.querySelector('button.primary')).backgroundColor,
    ]);
    assert.deepEqual(colours, ['rgb(180, 35, 24)', 'rgb(8, 8, 8)'], 'the style sheet must apply');
  });

  const bootErrorCases = [
    { payload: 'Engine did not answer within 90 s', shown: 'Engine did not answer within 90 s' },
    { payload: '  spaced <b>not markup</b>  ', shown: '  spaced <b>not markup</b>  ' },
    { payload: '', shown: 'Failed to start local engine' },
  ];
  for (const { payload, shown } of bootErrorCases) {
    it(`boot-error ${JSON.stringify(payload)} shows ${JSON.stringify(shown)}`, async () => {
      const boot = await open();
      await boot.emit('boot-error', payload);
      assert.deepEqual(await rootOutline(boot.page), errorScreen(shown));
      assert.equal(await boot.page.inputValue('#api-base'), DEFAULT_API_BASE);
    });
  }

  const retryCases = [
    { typed: '', sent: DEFAULT_API_BASE },
    { typed: '   \t ', sent: DEFAULT_API_BASE },
    { typed: '  http://10.0.0.5:9000/  ', sent: 'http://10.0.0.5:9000/' },
  ];
  for (const { typed, sent } of retryCases) {
    it(`Retry with ${JSON.stringify(typed)} sends ${JSON.stringify(sent)}; the field shows the reply`, async () => {
      const boot = await openOnErrorScreen();
      await boot.page.fill('#api-base', typed);
      await boot.page.click('text=Retry');
      assert.deepEqual(await rootOutline(boot.page), connectingScreen);

      await boot.settle('set_api_base', { resolve: { api_base: 'http://normalised.test:1' } });
      await boot.settle('connect_server', { reject: 'gateway did not answer' });
      assert.deepEqual(await rootOutline(boot.page), errorScreen('gateway did not answer'));
      assert.equal(await boot.page.inputValue('#api-base'), 'http://normalised.test:1');
      const calls = (await boot.calls()).filter((c) => !c.cmd.startsWith('plugin:'));
      assert.deepEqual(calls.slice(1), [
        { cmd: 'set_api_base', args: { apiBase: sent } },
        { cmd: 'connect_server', args: {} },
      ]);
    });
  }

  const setApiBaseFailures = [
    { name: 'a plain text', outcome: { reject: 'api base must use http or https' } },
    { name: 'an Error', outcome: { rejectError: 'api base must use http or https' } },
  ];
  for (const { name, outcome } of setApiBaseFailures) {
    it(`set_api_base failing with ${name} shows its text and does not connect`, async () => {
      const boot = await openOnErrorScreen({ set_api_base: [outcome] });
      await boot.page.fill('#api-base', 'ftp://example.test');
      await boot.page.click('text=Retry');
      await boot.page.waitForSelector('.error-message');
      assert.equal(await boot.page.textContent('.error-message'), 'api base must use http or https');
      assert.equal(await boot.page.inputValue('#api-base'), 'ftp://example.test');
      assert.ok(!(await boot.calls()).some((c) => c.cmd === 'connect_server'));
    });
  }

  it('a successful Retry stays on Connecting…', async () => {
    const boot = await openOnErrorScreen({
      set_api_base: [{ resolve: { api_base: DEFAULT_API_BASE } }],
      connect_server: [{ resolve: { surface: 'native', api_base: DEFAULT_API_BASE } }],
    });
    await boot.page.click('text=Retry');
    await boot.page.waitForFunction(() => window.__pageApiStub.calls.some((c) => c.cmd === 'connect_server'));
    await boot.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
    assert.deepEqual(await rootOutline(boot.page), connectingScreen);
  });

  it('a boot-error after a Retry shows its message', async () => {
    const boot = await openOnErrorScreen();
    await boot.page.click('text=Retry');
    assert.deepEqual(await rootOutline(boot.page), connectingScreen);
    await boot.emit('boot-error', 'second failure');
    assert.deepEqual(await rootOutline(boot.page), errorScreen('second failure'));
  });

  for (const outcome of [{ resolve: null }, { reject: 'no logs folder' }]) {
    it(`Open logs invokes host_open_logs and keeps the screen (${Object.keys(outcome)[0]})`, async () => {
      const boot = await openOnErrorScreen({ host_open_logs: [outcome] });
      await boot.page.click('text=Open logs');
      await boot.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
      assert.deepEqual((await boot.calls()).filter((c) => c.cmd === 'host_open_logs'),
        [{ cmd: 'host_open_logs', args: {} }]);
      assert.deepEqual(await rootOutline(boot.page), errorScreen('engine exited'));
    });
  }

  it('a shell without #root throws "root element missing" and renders nothing', async () => {
    const shell = await readFile(`${distDir}/index.html`, 'utf8');
    assert.ok(shell.includes('<div id="root"></div>'));
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.route('**/index.html', (route) =>
      route.fulfill({ contentType: 'text/html', body: shell.replace('<div id="root"></div>', '') }));
    const pageError = page.waitForEvent('pageerror');
    await page.goto(server.url);
    assert.equal((await pageError).message, 'root element missing');
    assert.equal(await page.evaluate(() => document.body.children.length), 0);
    await context.close();
  });
});
