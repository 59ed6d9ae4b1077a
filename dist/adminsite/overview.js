// vellod administration site: the overview, from /metrics and the "nets" report.
'use strict';

document.addEventListener('DOMContentLoaded', () => {
  const {el, command, showStatus, statusText, formatNumber, formatDuration, parseMetrics} = Vellod;
  Vellod.mountHeader('overview');
  const status = document.getElementById('status');

  async function load() {
    let response;
    try {
      response = await fetch('/metrics', {credentials: 'same-origin', cache: 'no-store'});
    } catch (error) {
      showStatus(status, 'The server does not answer: ' + error.message, 'error');
      return;
    }
    document.getElementById('signin').hidden = response.status !== 401;
    document.getElementById('no-group').hidden = response.status !== 403;
    if (!response.ok) {
      if (response.status !== 401 && response.status !== 403) {
        showStatus(status, statusText(response.status), 'error');
      }
      return;
    }
    const samples = parseMetrics(await response.text());
    const value = (name) => (samples.find((s) => s.name === name) || {}).value;
    const up = value('vellod_up') === 1;
    document.getElementById('overview').hidden = false;
    document.getElementById('state').textContent = up ? 'Running' : 'Stopped';
    document.getElementById('uptime').textContent = formatDuration(value('vellod_uptime_seconds'));
    document.getElementById('handlers').textContent = formatNumber(value('vellod_handlers') || 0);
    document.getElementById('accepted').textContent = formatNumber(value('vellod_accepted_connections_total') || 0);
    const requests = samples.filter((s) => s.name === 'vellod_handler_requests_total')
        .reduce((total, s) => total + s.value, 0);
    document.getElementById('requests').textContent = formatNumber(requests);
    const ports = document.getElementById('ports');
    ports.replaceChildren(...samples.filter((s) => s.name === 'vellod_listen_info').map((s) => el('tr', {},
        el('td', {text: s.labels.protocol}), el('td', {text: s.labels.address || 'every local address'}),
        el('td', {class: 'num', text: s.labels.port}))));
    const admin = value('vellod_admin_port');
    if (admin) {
      ports.append(el('tr', {}, el('td', {text: 'administration'}), el('td', {text: location.hostname}),
          el('td', {class: 'num', text: String(admin)})));
    }
  }

  document.getElementById('signin-button').addEventListener('click', async () => {
    // A command the server protects: the browser asks for the user name and password.
    await command(['blank.htm', 'nets']);
    load();
  });
  load();
});
