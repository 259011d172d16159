// Floods the desktop's opener from the Web UI, as a hostile page would: thirty
// top-level navigations 40 ms apart to an address nobody answers, then every command
// that opens something, eight times open_in_browser first; it reports each reply or
// error text. Once per window: the navigations leave the page where it is.
(async function () {
  if (location.pathname !== '/' || sessionStorage.getItem('e2e-flooded')) return;
  sessionStorage.setItem('e2e-flooded', '1');
  const report = (step, value) => fetch('/__e2e/report', {
    method: 'POST', body: JSON.stringify({ step, value }), keepalive: true,
  }).catch(() => {});
  const outcome = (promise) => promise.then(
    (value) => ({ ok: value === undefined ? 'undefined' : value }),
    (error) => ({ error: typeof error === 'string' ? error : 'not a string: ' + String(error) }));

  await new Promise((resolve) => window.addEventListener('harlune-host-ready', resolve, { once: true }));
  const host = window.harluneHost;
  for (let round = 0; round < 30; round += 1) {
    location.href = 'http://127.0.0.2:8000/flood-' + round;
    await new Promise((resolve) => setTimeout(resolve, 40));
  }
  const inBrowser = [];
  for (let call = 0; call < 8; call += 1) inBrowser.push(await outcome(host.openInBrowser()));
  await report('open-in-browser', inBrowser);
  await report('open-login', await outcome(host.openLogin('https://login.example.test/flood')));
  await report('open-logs', await outcome(host.openLogs()));
  await report('open-url', await outcome(
    window.__HARLUNE__.core.invoke('plugin:opener|open_url', { url: 'https://example.test/flood' })));
})().catch((failure) => navigator.sendBeacon('/__e2e/report',
  JSON.stringify({ step: 'scenario-failed', value: String(failure && failure.stack || failure) })));
