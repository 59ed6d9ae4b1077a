// vellod administration site: live statistics. The first figures come from the "neti" reply
// this page is a frame of; then the page asks for "neti" and "nets" every two seconds.
'use strict';

document.addEventListener('DOMContentLoaded', () => {
  const {el, command, commandUrl, rows, fields, showStatus, statusText, formatNumber, formatBytes} = Vellod;
  if (!Vellod.isFramed()) {
    window.location.replace(commandUrl(['stats.html', 'neti']));
    return;
  }
  Vellod.mountHeader('stats');
  const status = document.getElementById('status');
  const totals = document.getElementById('totals');
  const body = document.querySelector('#handlers tbody');
  const updated = document.getElementById('updated');

  const COLUMNS = ['handler', 'connections', 'requests', 'replies', 'received', 'sent'];
  const parseRows = (text) => rows(text).map((row) => {
    const values = fields(row).map(Number);
    return Object.fromEntries(COLUMNS.map((name, i) => [name, values[i] || 0]));
  });

  function card(label, value, id) {
    return el('div', {class: 'card'}, el('div', {class: 'label', text: label}),
        el('div', {class: 'value', id, text: value}));
  }

  function showTotals(total) {
    totals.replaceChildren(
        card('Handlers', formatNumber(total.handler), 'total-handlers'),
        card('Connections now', formatNumber(total.connections), 'total-connections'),
        card('Requests', formatNumber(total.requests), 'total-requests'),
        card('Replies', formatNumber(total.replies), 'total-replies'),
        card('Received', formatBytes(total.received), 'total-received'),
        card('Sent', formatBytes(total.sent), 'total-sent'));
  }

  function showHandlers(handlers) {
    const most = Math.max(1, ...handlers.map((h) => h.requests));
    body.replaceChildren(...handlers.map((h) => el('tr', {'data-handler': h.handler},
        el('th', {scope: 'row', text: String(h.handler)}),
        el('td', {class: 'num', text: formatNumber(h.connections)}),
        el('td', {class: 'num', 'data-field': 'requests', text: formatNumber(h.requests)}),
        el('td', {class: 'num', text: formatNumber(h.replies)}),
        el('td', {class: 'num', text: formatBytes(h.received)}),
        el('td', {class: 'num', text: formatBytes(h.sent)}),
        el('td', {}, el('div', {class: 'meter', style: 'width:' + Math.round(100 * h.requests / most) + '%', 'aria-hidden': 'true'})))));
  }

  function sum(handlers) {
    const total = {handler: handlers.length, connections: 0, requests: 0, replies: 0, received: 0, sent: 0};
    for (const h of handlers) {
      for (const name of COLUMNS.slice(1)) {
        total[name] += h[name];
      }
    }
    return total;
  }

  const first = parseRows(Vellod.frameStrings().datastr);
  showHandlers(first);
  showTotals(sum(first));

  async function refresh() {
    try {
      const [each, all] = await Promise.all([command(['blank.htm', 'neti']), command(['blank.htm', 'nets'])]);
      if (!each.ok || !all.ok) {
        showStatus(status, statusText(each.ok ? all.status : each.status), 'error');
        return;
      }
      showStatus(status, '');
      showHandlers(parseRows(each.datastr));
      const total = parseRows(all.datastr)[0];
      if (total) {
        showTotals(total);
      }
      updated.textContent = 'Updated ' + new Date().toLocaleTimeString('en-GB') + '.';
    } catch (error) {
      showStatus(status, 'The server does not answer: ' + error.message, 'error');
    }
  }
  refresh();
  setInterval(() => {
    if (document.getElementById('live').checked) {
      refresh();
    }
  }, 2000);
});
