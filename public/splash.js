// The splash page: renders each report of the boot sequence ("boot://status"). It talks to the
// shell directly (no UI framework, so that it paints as soon as its window opens): events arrive
// through window.__HX__.dispatch, commands go to ipc://localhost/<command> with the invoke key.
// Opened outside the application it plays a demonstration of the sequence instead.
(function () {
  'use strict';

  var STEPS = ['start', 'update', 'account'];
  var STALL_MS = 20000;
  var STALL_CHECK_MS = 2000;
  var DEMO_MS = 9000;

  var card = document.getElementById('card');
  var headline = document.getElementById('headline');
  var detail = document.getElementById('detail');
  var bar = document.getElementById('bar');
  var fill = document.getElementById('fill');
  var badge = document.getElementById('badge');
  var version = document.getElementById('version');
  var marks = Array.prototype.slice.call(document.querySelectorAll('.steps li'));

  var shell = window.__HX__ && typeof window.__HX__ === 'object' ? window.__HX__ : null;
  var lastRender = Date.now();

  // Only a see-through window shows the card's own edges; every other fills edge to edge.
  if (!(shell && shell.transparent === true)) card.classList.add('opaque');

  function setWarn(on) {
    card.classList.toggle('warn', on);
  }

  function render(s) {
    if (!s || typeof s !== 'object') return;
    lastRender = Date.now();
    if (typeof s.message === 'string') headline.textContent = s.message;
    detail.textContent = typeof s.detail === 'string' ? s.detail : '';
    if (typeof s.version === 'string' && s.version !== '') {
      version.textContent = 'v' + s.version;
      badge.hidden = s.version.indexOf('-') < 0;
    }
    setWarn(s.warn === true);

    var percent = null;
    if (typeof s.progress === 'number' && isFinite(s.progress)) {
      percent = Math.min(100, Math.max(0, Math.round(s.progress * 100)));
    } else if (s.step === 'ready') {
      percent = 100;
    }
    if (percent === null) {
      bar.classList.add('indeterminate');
      bar.removeAttribute('aria-valuenow');
      fill.style.width = '';
    } else {
      bar.classList.remove('indeterminate');
      bar.setAttribute('aria-valuenow', String(percent));
      fill.style.width = percent + '%';
    }

    var at = s.step === 'ready' ? STEPS.length : STEPS.indexOf(s.step);
    marks.forEach(function (li, i) {
      var done = s.step === 'ready' || (at >= 0 && i < at);
      li.classList.toggle('done', done);
      li.classList.toggle('active', at >= 0 && i === at);
      if (at >= 0 && i === at) li.setAttribute('aria-current', 'step');
      else li.removeAttribute('aria-current');
    });

    if (s.step === 'ready') card.setAttribute('aria-busy', 'false');
  }

  setInterval(function () {
    if (Date.now() - lastRender > STALL_MS && !card.classList.contains('warn')) {
      headline.textContent = 'Taking longer than usual…';
      detail.textContent = 'Halvetrix will open as soon as it can.';
      setWarn(true);
    }
  }, STALL_CHECK_MS);

  function call(command, args) {
    return fetch('ipc://localhost/' + encodeURIComponent(command), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'x-invoke-key': shell.invokeKey },
      body: JSON.stringify(args || {}),
    }).then(function (r) {
      return r.text().then(function (text) {
        var value = text === '' ? null : JSON.parse(text);
        if (r.status !== 200) throw new Error(typeof value === 'string' ? value : 'status ' + r.status);
        return value;
      });
    });
  }

  function connect() {
    render({ step: 'start', message: 'Starting up…' });
    shell.dispatch = function (event, payload) {
      if (event === 'boot://status') render(payload);
    };
    // A page that opened late catches up with the last report; the next event follows anyway.
    call('plugin:event|listen', { event: 'boot://status' })
      .catch(function () {})
      .then(function () { return call('boot_status', {}); })
      .then(function (status) { if (status !== null) render(status); })
      .catch(function () {});
  }

  // A preview of the design, for opening the page in a browser.
  var DEMO = [
    [0, { step: 'start', message: 'Starting up…' }],
    [1100, { step: 'update', message: 'Checking for updates…' }],
    [2300, { step: 'update', message: 'Updating Halvetrix', detail: 'Downloading 0.1.7…' }],
    [2900, { step: 'update', message: 'Updating Halvetrix', detail: 'Downloading 0.1.7 (25%)', progress: 0.25 }],
    [3500, { step: 'update', message: 'Updating Halvetrix', detail: 'Downloading 0.1.7 (60%)', progress: 0.6 }],
    [4100, { step: 'update', message: 'Updating Halvetrix', detail: 'Downloading 0.1.7 (100%)', progress: 1 }],
    [4700, { step: 'update', message: "Couldn't install the update",
      detail: 'Continuing with this version. You can try again from Settings.', warn: true }],
    [5900, { step: 'account', message: 'Restoring your account…' }],
    [7000, { step: 'account', message: 'Opening Halvetrix…' }],
    [8000, { step: 'ready', message: 'Ready', progress: 1 }],
  ];

  function demo() {
    DEMO.forEach(function (entry) {
      setTimeout(function () {
        var s = Object.assign({ version: '0.1.6', warn: false }, entry[1]);
        render(s);
        if (s.step === 'start') card.setAttribute('aria-busy', 'true');
      }, entry[0]);
    });
  }

  if (shell) {
    connect();
  } else {
    demo();
    setInterval(demo, DEMO_MS);
  }
})();
