// Asks for a page of a host other than the gateway's, which here only a proxy can
// reach, and reports once that request has settled.
(function () {
  fetch('http://gateway.example.test/through-the-proxy', { mode: 'no-cors', cache: 'no-store' })
    .then(() => 'answered', (error) => String(error))
    .then((outcome) => navigator.sendBeacon('/__e2e/report', JSON.stringify({ step: 'remote fetch', value: outcome })));
})();
