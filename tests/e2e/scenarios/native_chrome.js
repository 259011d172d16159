// Waits for the title-bar chrome and reports every click and key it hears of. Like a
// real Web UI it keeps its content out of the title bar's strip and has a strip of its
// own that drags the window. After the sidebar toggle it turns dark and asks for the
// dark tint, as a page that turned dark would.
(async function () {
  const report = (step, value) => fetch('/__e2e/report', {
    method: 'POST', body: JSON.stringify({ step, value }), keepalive: true,
  }).catch(() => {});
  const style = document.createElement('style');
  style.textContent = 'html { background: #ffffff; } html.dark { background: #121212; color: #e8eaed; }' +
    ' body { margin: 0; padding: 80px 16px 0; }' +
    ' #drag-strip { position: fixed; left: 0; right: 0; bottom: 0; height: 60px; }';
  document.head.appendChild(style);
  const dragStrip = document.createElement('div');
  dragStrip.id = 'drag-strip';
  document.body.appendChild(dragStrip);
  dragStrip.addEventListener('mousedown', () => window.harluneHost.startWindowDrag().then(
    (value) => report('drag-started', { ok: value === undefined ? 'undefined' : value }),
    (error) => report('drag-started', { error: String(error) })));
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
