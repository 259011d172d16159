// Keeps page dialogs in front of window `main` of the Web UI, then reports "holding"
// and the test closes the window. The test puts `const kind = '…';` before this text.

const report = (step, value) => fetch('/__e2e/report', { method: 'POST', body: JSON.stringify({ step, value }) });

// A folder picker and a message, each awaited (the test closes them), then 200 messages
// and 100 folder pickers asked at once, a picker after each of the first 100 messages,
// none awaited. Reports "answered" when a host command answered after them, and
// "refused" with the refusals once all but the 17 that fit the queue are refused.
async function flood() {
  const core = window.__HARLUNE__.core;
  await core.invoke('host_pick_folder');
  await core.invoke('plugin:dialog|message', { message: 'The flood comes next', title: 'Flood gate' });
  const asked = 300;
  const refusals = [];
  const ask = (command, args) => core.invoke(command, args).then(() => {}, (error) => {
    refusals.push(String(error));
    if (refusals.length === asked - 17) report('refused', { count: refusals.length, texts: [...new Set(refusals)] });
  });
  for (let i = 1; i <= 200; i += 1) {
    ask('plugin:dialog|message', { message: 'Flood ' + i, title: 'Flood message ' + i });
    if (i <= 100) ask('host_pick_folder');
  }
  const info = await core.invoke('get_server_info');
  await report('answered', info.engine_status);
}

(async function () {
  await new Promise((resolve) => window.addEventListener('harlune-host-ready', resolve, { once: true }));
  await report('holding', kind);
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
    case 'flood':
      await flood();
      break;
  }
})();
