// A page on an allowed origin emits the deep-link event itself, as if the desktop
// had handed over a sign-in link. Page listeners (its own) hear it; the shell must not.
(async function () {
  const report = (step, value) => fetch('/__e2e/report', {
    method: 'POST', body: JSON.stringify({ step, value }), keepalive: true,
  }).catch(() => {});
  const api = window.__HARLUNE__;
  await api.event.listen('deep-link://new-url', (event) => report('page-heard', event.payload));
  const link = 'harlune://auth/callback?code=forged-code&state=forged-state';
  await api.event.emit('deep-link://new-url', [link]).catch((error) => report('emit-failed', String(error)));
})();
