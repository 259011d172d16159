// Waits for the title-bar chrome and reports every click it hears of. After the
// sidebar toggle it asks for the dark tint, as a page that turned dark would.
(async function () {
  const report = (step, value) => fetch('/__e2e/report', {
    method: 'POST', body: JSON.stringify({ step, value }), keepalive: true,
  }).catch(() => {});
  window.addEventListener('harlune:native-chrome', (event) => {
    report('chrome-event', event.detail);
    if (event.detail.action === 'set-sidebar-open') {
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
