// Waits for the title-bar chrome and reports every click and key it hears of. Like a
// real Web UI it keeps its content out of the title bar's strip and uses the strip as
// its own: a button stands there, and the rest drags the window. After the sidebar
// toggle it turns dark and asks for the dark tint, as a page that turned dark would.
(async function () {
  const report = (step, value) => fetch('/__e2e/report', {
    method: 'POST', body: JSON.stringify({ step, value }), keepalive: true,
  }).catch(() => {});
  const style = document.createElement('style');
  style.textContent = 'html { background: #ffffff; } html.dark { background: #121212; color: #e8eaed; }' +
    ' body { margin: 0; padding: 80px 16px 0; }' +
    ' #drag-strip { position: fixed; left: 0; right: 0; top: 0; height: 46px; }' +
    ' #settings { position: fixed; left: 440px; top: 9px; width: 80px; height: 28px; border: 0;' +
    ' background: rgb(0, 110, 230); }';
  document.head.appendChild(style);
  const dragStrip = document.createElement('div');
  dragStrip.id = 'drag-strip';
  document.body.appendChild(dragStrip);
  const settings = document.createElement('button');
  settings.id = 'settings';
  document.body.appendChild(settings);
  settings.addEventListener('click', (event) => report('settings-click', { x: event.clientX, y: event.clientY }));
  dragStrip.addEventListener('mousedown', () => window.harluneHost.startWindowDrag().then(
    (value) => report('drag-started', { ok: value === undefined ? 'undefined' : value }),
    (error) => report('drag-started', { error: String(error) })));
  document.addEventListener('mousedown', (event) => {
    if (event.clientY < 46 && !event.target.closest('button')) {
      report('strip-press', { x: event.clientX, y: event.clientY });
    }
  });
  window.addEventListener('keydown', (event) => report('key', event.key));
  window.addEventListener('harlune:native-chrome', (event) => {
    report('chrome-event', event.detail);
    if (event.detail.action === 'set-sidebar-open') {
      document.documentElement.classList.add('dark');
      window.__HARLUNE__.core.invoke('host_set_native_chrome_dark', { dark: true }).then(
        (value) => report('chrome-dark', { ok: value === undefined ? 'undefined' : value }),
        (error) => report('chrome-dark', { error: String(error) }));
    }
  });
  if (!window.harluneNativeChrome) {
    await new Promise((resolve) => window.addEventListener('harlune:native-chrome-ready', resolve, { once: true }));
  }
  await report('chrome-ready', window.harluneNativeChrome === true);
})().catch((failure) => navigator.sendBeacon('/__e2e/report',
  JSON.stringify({ step: 'scenario-failed', value: String(failure && failure.stack || failure) })));
