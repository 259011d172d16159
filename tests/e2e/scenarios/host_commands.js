// Calls the thirteen host commands from the Web UI page, as the gateway's own UI
// would, and reports every reply or error text. connect_server and host_reconnect
// replace the page on their way, so the phase and the engine-status payloads seen
// so far are kept in sessionStorage for the next document. Each report is awaited:
// host_reconnect stops the engine that would receive a report still under way.
(async function () {
  const report = (step, value) => fetch('/__e2e/report', {
    method: 'POST', body: JSON.stringify({ step, value }), keepalive: true,
  }).catch(() => {});
  const outcome = (promise) => promise.then(
    (value) => ({ ok: value === undefined ? 'undefined' : value }),
    (error) => ({ error: typeof error === 'string' ? error : 'not a string: ' + String(error) }));
  const invoke = (command, args) => outcome(window.__HARLUNE__.core.invoke(command, args));
  const seenEvents = () => JSON.parse(sessionStorage.getItem('e2e-events') || '[]');
  const phase = sessionStorage.getItem('e2e-phase') || 'commands';

  await new Promise((resolve) => window.addEventListener('harlune-host-ready', resolve, { once: true }));
  const host = window.harluneHost;
  await window.__HARLUNE__.event.listen('engine-status', (event) => {
    sessionStorage.setItem('e2e-events', JSON.stringify([...seenEvents(), event.payload]));
  });

  if (phase === 'commands') {
    await report('server-info', await invoke('get_server_info'));
    await report('runtime-info', await outcome(host.getRuntimeInfo()));
    await report('open-in-browser', await outcome(host.openInBrowser()));
    await report('open-logs', await outcome(host.openLogs()));
    await report('open-login', await outcome(host.openLogin('  https://login.example.test/start?from=e2e  ')));
    await report('open-login-file', await outcome(host.openLogin('file:///etc/passwd')));
    await report('open-login-blank', await outcome(host.openLogin('   ')));
    // Blanks, a scheme in capitals and trailing slashes: stored as the URL parser writes it.
    const typed = '  ' + location.origin.replace(/^http:/, 'HTTP:') + '///  ';
    await report('set-api-base', await invoke('set_api_base', { apiBase: typed }));
    await report('set-api-base-ftp', await invoke('set_api_base', { apiBase: 'ftp://127.0.0.1/' }));
    await report('diagnostics', await outcome(host.getDiagnostics()));
    await report('export-diagnostics', await outcome(host.exportDiagnostics()));
    await report('chrome-dark', await invoke('host_set_native_chrome_dark', { dark: true }));
    await report('chrome-sidebar', await invoke('host_set_native_chrome_sidebar_open', { open: false }));
    await report('misspelt', await invoke('host_get_runtime_Info'));
    await report('nul-in-name', await invoke('get_server_info\u0000x'));
    // Ten pickers asked at once, one shown and the others in line behind it: another
    // command still answers while they wait for the user.
    const pickers = Array.from({ length: 10 }, () => outcome(host.pickFolder()));
    await report('pick-folder-waiting', pickers.length);
    await report('open-logs-while-picking', await outcome(host.openLogs()));
    await report('pick-folder', await Promise.all(pickers));
    sessionStorage.setItem('e2e-phase', 'after-connect');
    await report('connect-server', await invoke('connect_server'));
  } else if (phase === 'after-connect') {
    await report('connect-events', seenEvents());
    sessionStorage.setItem('e2e-events', '[]');
    sessionStorage.setItem('e2e-phase', 'after-reconnect');
    await report('reconnect', await outcome(host.reconnect()));
  } else if (phase === 'after-reconnect') {
    await report('reconnect-events', seenEvents());
    sessionStorage.setItem('e2e-phase', 'done');
  }
})().catch((failure) => navigator.sendBeacon('/__e2e/report',
  JSON.stringify({ step: 'scenario-failed', value: String(failure && failure.stack || failure) })));
