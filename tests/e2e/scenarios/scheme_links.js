// Once the Web UI shows, sends the page to a scheme no program of the run knows, to a
// sign-in link of the application's own deep-link scheme and to a mail link, one after
// another from its timer, then says which document it is, which only a page still shown
// and running can do.
(function () {
  if (location.pathname !== '/') return;
  const report = (step, value) => navigator.sendBeacon('/__e2e/report', JSON.stringify({ step, value }));
  const documentId = String(performance.timeOrigin);
  const targets = [
    'x-harlune-e2e:open?id=1',
    'harlune://auth/callback?code=e2e-secret-code&state=e2e-state',
    'mailto:help@example.com?subject=Help',
  ];
  let next = 0;
  const timer = setInterval(() => {
    if (document.getElementById('harlune-boot') || !document.body) return;
    if (next === 0) report('document', documentId);
    if (next < targets.length) {
      location.href = targets[next++];
      return;
    }
    clearInterval(timer);
    report('still-here', documentId);
  }, 200);
})();
