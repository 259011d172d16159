// Puts a link to another site over the whole Web UI once the boot overlay is gone, so a
// click anywhere in the window follows it. After the click the page says where it is,
// which only a page still shown can do.
(function () {
  if (location.pathname !== '/') return;
  const report = (step, value) => navigator.sendBeacon('/__e2e/report', JSON.stringify({ step, value }));
  const timer = setInterval(() => {
    if (document.getElementById('harlune-boot') || !document.body) return;
    clearInterval(timer);
    const link = document.createElement('a');
    link.href = 'http://127.0.0.2:8000/from-webui';
    link.textContent = 'another site';
    link.style.cssText = 'position:fixed;inset:0;display:block;z-index:2147483647;background:#fff';
    link.addEventListener('click', () => setTimeout(() => report('still-here', location.href), 1000));
    document.body.append(link);
    report('link-ready', location.href);
  }, 50);
})();
