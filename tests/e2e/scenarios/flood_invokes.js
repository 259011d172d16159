// Asks the host for its server information again and again, as a page would while
// the engine floods its logs, and reports each answer.
(async function () {
  const report = (step, value) => fetch('/__e2e/report', {
    method: 'POST', body: JSON.stringify({ step, value }), keepalive: true,
  }).catch(() => {});
  await new Promise((resolve) => window.addEventListener('harlune-host-ready', resolve, { once: true }));
  for (let round = 0; round < 3000; round += 1) {
    const info = await window.__HARLUNE__.core.invoke('get_server_info');
    await report('server-info', { round, engineStatus: info.engine_status });
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
})().catch((failure) => navigator.sendBeacon('/__e2e/report',
  JSON.stringify({ step: 'scenario-failed', value: String(failure && failure.stack || failure) })));
