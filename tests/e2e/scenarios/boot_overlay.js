// For a Web UI that never renders into #root: reports what the boot overlay shows once
// it has given up waiting, read from its shadow root.
(function () {
  const timer = setInterval(() => {
    const overlay = document.getElementById('harlune-boot')?.shadowRoot;
    const message = overlay?.getElementById('hl-msg')?.textContent;
    if (message !== 'Taking longer than expected') return;
    clearInterval(timer);
    navigator.sendBeacon('/__e2e/report', JSON.stringify({
      step: 'overlay-gave-up',
      value: {
        message,
        error: overlay.getElementById('hl-err').textContent,
        actions: overlay.getElementById('hl-actions').style.display,
        retry: overlay.getElementById('hl-retry').textContent,
      },
    }));
  }, 200);
})();
