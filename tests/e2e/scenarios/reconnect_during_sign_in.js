// Asks for host_reconnect once, from the first Web UI page of the window, while a
// sign-in's POST is under way: it asks the stand-in until it holds one back, reports
// that it asks, then asks. The pages after it (same tab) leave it alone.
(async function () {
  if (location.pathname !== '/' || sessionStorage.getItem('e2e-reconnect-asked')) return;
  sessionStorage.setItem('e2e-reconnect-asked', '1');
  await new Promise((resolve) => window.addEventListener('harlune-host-ready', resolve, { once: true }));
  const held = () => fetch('/__e2e/complete-held').then((reply) => reply.json()).then((body) => body.held, () => 0);
  while ((await held()) === 0) await new Promise((resolve) => setTimeout(resolve, 50));
  await fetch('/__e2e/report', { method: 'POST', body: JSON.stringify({ step: 'reconnect-asked', value: true }) });
  window.__HARLUNE__.core.invoke('host_reconnect').catch(() => {});
})();
