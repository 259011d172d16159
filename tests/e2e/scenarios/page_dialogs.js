// Keeps page dialogs in front of window `main` of the Web UI, then reports "holding"
// and the test closes the window. The test puts `const kind = '…';` before this text.
(async function () {
  await new Promise((resolve) => window.addEventListener('harlune-host-ready', resolve, { once: true }));
  await fetch('/__e2e/report', { method: 'POST', body: JSON.stringify({ step: 'holding', value: kind }) });
  const invoke = (command, args) => window.__HARLUNE__.core.invoke(command, args).catch(() => {});
  switch (kind) {
    case 'print-loop':
      for (;;) {
        window.print();
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    case 'message-burst':
      for (let i = 1; i <= 20; i += 1) {
        invoke('plugin:dialog|message', { message: 'Message ' + i, title: 'Page message' });
      }
      break;
    case 'file-chooser':
      invoke('plugin:dialog|open', { options: { title: 'Page picker' } });
      break;
  }
})();
