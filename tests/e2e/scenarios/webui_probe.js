// Watches one page of the real application and reports what the host put into it:
// the bridge and its ready event, the shell marker, the boot overlay (seen, then
// gone once #root has rendered), the style fix and where the page's text begins.
// Reported once per document.
(function () {
  const seen = { hostReady: 0, overlaySeen: false };
  window.addEventListener('harlune-host-ready', () => { seen.hostReady += 1; });
  const report = (step, value) => navigator.sendBeacon('/__e2e/report', JSON.stringify({ step, value }));
  const started = Date.now();
  const timer = setInterval(() => {
    const overlay = document.getElementById('harlune-boot');
    if (overlay) seen.overlaySeen = true;
    const settled = seen.hostReady > 0 && seen.overlaySeen && !overlay;
    // Past 20 s something is missing: report what there is, the test says what.
    if (!settled && Date.now() - started < 20000) return;
    clearInterval(timer);
    const host = window.harluneHost;
    // Where the rendered content's text begins: below the title-bar strip or under it.
    const firstText = document.createTreeWalker(document.getElementById('root'), NodeFilter.SHOW_TEXT).nextNode();
    const text = document.createRange();
    if (firstText) text.selectNodeContents(firstText);
    report('page ' + location.pathname, {
      search: location.search,
      rendered: document.getElementById('root')?.getAttribute('data-rendered') ?? null,
      hostType: typeof host,
      hostMembers: host ? Object.keys(host) : [],
      restartIsReconnect: !!host && typeof host.reconnect === 'function' && host.restartEngine === host.reconnect,
      hostReady: seen.hostReady,
      shellFlag: document.documentElement.dataset.harluneDesktopShell ?? null,
      overlaySeen: seen.overlaySeen,
      overlayGone: !overlay,
      polishStyle: !!document.getElementById('harlune-host-chrome-polish'),
      title: document.title,
      textTop: firstText ? Math.floor(text.getBoundingClientRect().top) : null,
    });
  }, 50);
})();
