// The boot page: "Connecting…" while the host connects, an error panel with Retry when it fails.
// The host navigates the window away on success, so there is no success screen.

// Webviews without module preloading still fetch preloaded modules early.
(function preloadModulesWhereUnsupported() {
  const relList = document.createElement('link').relList;
  if (relList && relList.supports && relList.supports('modulepreload')) return;
  const credentialsFor = { 'use-credentials': 'include', anonymous: 'omit' };
  const fetched = new WeakSet();
  const fetchModule = (link) => {
    if (fetched.has(link)) return;
    fetched.add(link);
    fetch(link.href, {
      integrity: link.integrity,
      referrerPolicy: link.referrerPolicy,
      credentials: credentialsFor[link.crossOrigin] ?? 'same-origin',
    }).catch(() => {});
  };
  const isModulePreload = (node) => node.tagName === 'LINK' && node.rel === 'modulepreload';
  document.querySelectorAll('link[rel="modulepreload"]').forEach(fetchModule);
  new MutationObserver((records) => {
    for (const record of records) {
      for (const node of record.addedNodes) if (isModulePreload(node)) fetchModule(node);
    }
  }).observe(document, { childList: true, subtree: true });
})();

// Page API: every call goes through the internal IPC object the platform injects.
function ipc() {
  return window.__HARLUNE_INTERNALS__;
}

// Async so that a missing IPC object rejects like any other failed command.
async function invoke(command, args = {}) {
  return ipc().invoke(command, args);
}

// Resolves to a function that stops the listening.
async function listen(event, handler) {
  const handlerId = ipc().transformCallback(handler);
  let eventId;
  try {
    eventId = await invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: handlerId });
  } catch (failure) {
    ipc().unregisterCallback(handlerId);
    throw failure;
  }
  return () => {
    ipc().unregisterCallback(handlerId);
    return invoke('plugin:event|unlisten', { event, eventId });
  };
}

// The build writes the default local gateway address here (cmake/BuildSettings.cmake).
const DEFAULT_API_BASE = '@DEFAULT_LOCAL_API_BASE@';
const FALLBACK_BOOT_ERROR = 'Failed to start local engine';

function h(tag, attributes, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
  node.append(...children);
  return node;
}

function connectingScreen() {
  return h('div', { class: 'boot' },
    h('div', { class: 'boot-row' },
      h('span', { class: 'boot-dot', 'aria-hidden': 'true' },
        h('span', { class: 'boot-dot-ping' }),
        h('span', { class: 'boot-dot-core' })),
      h('span', {}, 'Connecting…')));
}

function errorScreen(message, fieldText, { onEdit, onRetry, onOpenLogs }) {
  const input = h('input', { id: 'api-base', type: 'url', placeholder: DEFAULT_API_BASE, value: fieldText });
  input.addEventListener('input', () => onEdit(input.value));
  const retryButton = h('button', { type: 'button', class: 'primary' }, 'Retry');
  retryButton.addEventListener('click', onRetry);
  const logsButton = h('button', { type: 'button' }, 'Open logs');
  logsButton.addEventListener('click', onOpenLogs);
  const node = h('div', { class: 'boot' },
    h('div', { class: 'error-panel' },
      h('p', { class: 'error-title' }, 'Couldn’t start harlune'),
      h('p', { class: 'error-message' }, message),
      h('label', { class: 'label', for: 'api-base' }, 'Local gateway'),
      input,
      h('div', { class: 'actions' }, retryButton, logsButton)));
  return { node, input };
}

// The payload is the error message; anything else is shown as its JSON text.
function bootErrorMessage(payload) {
  const text = typeof payload === 'string' ? payload : payload == null ? '' : JSON.stringify(payload);
  return text === '' ? FALLBACK_BOOT_ERROR : text;
}

function failureMessage(failure) {
  return failure instanceof Error ? failure.message : String(failure);
}

// Renders the page into `root`; returns the unmount function.
function mountBootPage(root) {
  const state = { phase: 'connecting', message: '', fieldText: DEFAULT_API_BASE };
  let mounted = true;
  let addressInput = null;

  function render() {
    if (state.phase === 'connecting') {
      addressInput = null;
      root.replaceChildren(connectingScreen());
      return;
    }
    const screen = errorScreen(state.message, state.fieldText, {
      onEdit: (text) => { state.fieldText = text; },
      onRetry: retry,
      onOpenLogs: openLogs,
    });
    addressInput = screen.input;
    root.replaceChildren(screen.node);
  }

  function setFieldText(text) {
    if (!mounted) return;
    state.fieldText = text;
    if (addressInput) addressInput.value = text;
  }

  function showPhase(phase, message = state.message) {
    if (!mounted) return;
    state.phase = phase;
    state.message = message;
    render();
  }

  async function retry() {
    showPhase('connecting');
    const apiBase = state.fieldText.trim() || DEFAULT_API_BASE;
    try {
      const info = await invoke('set_api_base', { apiBase });
      if (typeof info?.api_base === 'string') setFieldText(info.api_base);
      await invoke('connect_server');
    } catch (failure) {
      showPhase('error', failureMessage(failure));
    }
  }

  function openLogs() {
    invoke('host_open_logs').catch(() => {});
  }

  render();
  invoke('get_server_info').then((info) => {
    if (typeof info?.api_base === 'string' && info.api_base !== '') setFieldText(info.api_base);
  }, () => {});
  const listening = listen('boot-error', (event) => showPhase('error', bootErrorMessage(event.payload)));
  listening.catch((failure) => console.error('boot page: cannot listen to boot-error:', failure));

  return function unmount() {
    mounted = false;
    listening.then((stopListening) => stopListening()).catch(() => {});
  };
}

function start() {
  const root = document.getElementById('root');
  if (!root) throw new Error('root element missing');
  mountBootPage(root);
}

start();
