// Asks for host_reconnect once, from the first Web UI page of the window, as the
// overlay's Retry would; the pages after it (same tab) leave it alone.
(async function () {
  if (location.pathname !== '/' || sessionStorage.getItem('e2e-reconnect-asked')) return;
  sessionStorage.setItem('e2e-reconnect-asked', '1');
  await new Promise((resolve) => window.addEventListener('harlune-host-ready', resolve, { once: true }));
  window.__HARLUNE__.core.invoke('host_reconnect').catch(() => {});
})();
