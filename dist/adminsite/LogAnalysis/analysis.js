// vellod administration site: log analysis. Each chart and top list is one "logstat" report of
// the server; charts are drawn here as SVG.
'use strict';

document.addEventListener('DOMContentLoaded', () => {
  const {el, svg, command, rows, showStatus, statusText, formatNumber, formatBytes} = Vellod;
  Vellod.mountHeader('logs');
  const status = document.getElementById('status');
  const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
  const CHARTS = [
    {offset: 0, id: 'day', title: 'per day of the month', axis: (label) => label},
    {offset: 1, id: 'weekday', title: 'per weekday', axis: (label) => label},
    {offset: 2, id: 'hour', title: 'per hour', axis: (label, i) => String(i)},
  ];
  const TOPS = [
    {option: 21, id: 'files', title: 'Requests (files)'},
    {option: 23, id: 'browsers', title: 'Browsers'},
    {option: 25, id: 'referrers', title: 'Referrers'},
    {option: 27, id: 'users', title: 'Users'},
  ];

  // "2001-01-03" as the server reads dates: "03 Jan 2001".
  function serverDate(value) {
    const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(value);
    return match ? match[3] + ' ' + MONTHS[Number(match[2]) - 1] + ' ' + match[1] : '';
  }

  function splitList(text) {
    return (text || '').split(',').filter((part, i, all) => part.length > 0 || i < all.length - 1);
  }

  // A top-list value: the server writes "%" and "," percent-encoded so that values never split
  // the list.
  const topValue = (text) => text.replace(/%2C/gi, ',').replace(/%25/g, '%');

  async function report(option, extra = []) {
    const form = {
      start: serverDate(document.getElementById('start').value),
      end: serverDate(document.getElementById('end').value),
      top: document.getElementById('top').value || '10',
      host: document.getElementById('host').value,
    };
    return command(['blank.htm', 'logstat', String(option), form.start, form.end, form.top],
        {extra: [['hostname', form.host]].concat(extra)});
  }

  function chart(spec, bytes, reply) {
    const labels = splitList(reply.hdrstr);
    const values = splitList(reply.datastr).map(Number);
    const width = 520;
    const height = 240;
    const top = 10;
    const bottom = 26;
    const left = 8;
    const plot = height - top - bottom;
    const slot = (width - 2 * left) / Math.max(values.length, 1);
    const most = Math.max(0, ...values);
    const title = (bytes ? 'Bytes sent ' : 'Requests ') + spec.title;
    const format = bytes ? formatBytes : formatNumber;
    const figure = svg('svg', {viewBox: '0 0 ' + width + ' ' + height, role: 'img',
      'aria-label': title + ', largest value ' + format(most), 'data-chart': spec.id});
    figure.append(svg('line', {class: 'axis', x1: left, x2: width - left, y1: top + plot, y2: top + plot}));
    values.forEach((value, i) => {
      const barHeight = most > 0 ? (value / most) * plot : 0;
      const label = spec.axis(labels[i] || String(i + 1), i);
      const x = left + i * slot + slot * 0.15;
      figure.append(svg('rect', {class: 'bar', x: x.toFixed(2), y: (top + plot - barHeight).toFixed(2),
        width: (slot * 0.7).toFixed(2), height: barHeight.toFixed(2), 'data-label': label, 'data-value': value},
      svg('title', {text: label + ': ' + format(value)})));
      if (values.length <= 7 || i % (values.length > 24 ? 3 : 2) === 0) {
        figure.append(svg('text', {x: (x + slot * 0.35).toFixed(2), y: height - 10, 'text-anchor': 'middle', text: label}));
      }
    });
    const table = el('table', {}, el('caption', {class: 'visually-hidden', text: title}),
        el('thead', {}, el('tr', {}, el('th', {scope: 'col', text: spec.id}), el('th', {scope: 'col', class: 'num', text: bytes ? 'Bytes' : 'Requests'}))),
        el('tbody', {}, ...values.map((value, i) => el('tr', {},
            el('td', {text: spec.axis(labels[i] || String(i + 1), i)}), el('td', {class: 'num', text: format(value)})))));
    const details = el('details', {}, el('summary', {text: 'Values'}), el('div', {class: 'table-wrap'}, table));
    let note = '';
    if (spec.id === 'weekday' && reply.nweeks) {
      note = ' (' + reply.nweeks + (reply.nweeks === '1' ? ' week)' : ' weeks)');
    }
    return el('figure', {class: 'chart panel', id: 'chart-' + spec.id},
        el('figcaption', {}, el('h3', {text: title + note})), figure, details);
  }

  function topList(spec, reply) {
    const box = el('section', {class: 'toplist panel', id: 'top-' + spec.id, 'aria-label': spec.title},
        el('h3', {text: spec.title}));
    if (!reply.hdrstr) {
      box.append(el('p', {class: 'muted', text: reply.datastr === 'No Log Data Found' ? 'No entries in this period.' : reply.datastr || statusText(reply.status)}));
      return box;
    }
    const values = splitList(reply.hdrstr).map(topValue);
    const counts = splitList(reply.datastr);
    box.append(el('div', {class: 'table-wrap'}, el('table', {},
        el('thead', {}, el('tr', {}, el('th', {scope: 'col', text: 'Value'}), el('th', {scope: 'col', class: 'num', text: 'Count'}))),
        el('tbody', {}, ...values.map((value, i) => el('tr', {},
            el('td', {class: 'value', text: value}), el('td', {class: 'num', text: formatNumber(counts[i] || 0)})))))));
    return box;
  }

  async function analyse() {
    const measure = Number(document.getElementById('measure').value);
    const least = document.getElementById('least').checked ? 1 : 0;
    const charts = document.getElementById('charts');
    const tops = document.getElementById('tops');
    const range = document.getElementById('range');
    charts.replaceChildren();
    tops.replaceChildren();
    range.textContent = '';
    showStatus(status, 'Analysing…');
    try {
      for (const spec of CHARTS) {
        const reply = await report(measure + spec.offset);
        if (!reply.ok) {
          throw new Error(statusText(reply.status));
        }
        if (!reply.hdrstr) {
          throw new Error(reply.datastr || 'The analysis failed.');
        }
        if (spec.offset === 0 && reply.sdtstr !== undefined) {
          range.textContent = 'Lines from ' + reply.sdtstr + ' to ' + (reply.edtstr || reply.sdtstr) + '.';
        }
        charts.append(chart(spec, measure === 3, reply));
      }
      for (const spec of TOPS) {
        tops.append(topList(spec, await report(spec.option + least)));
      }
      showStatus(status, 'Analysis complete.', 'ok');
    } catch (error) {
      showStatus(status, error.message, 'error');
    }
  }

  async function loadHosts() {
    const reply = await command(['virtualhost.htm', 'qorhttp.cfg', 'show']);
    if (reply.status === 401 || reply.status === 403) {
      showStatus(status, statusText(reply.status), 'error');
      return;
    }
    const select = document.getElementById('host');
    for (const row of rows(reply.str)) {
      const match = /^virtualhost (\S+)/i.exec(row);
      if (match) {
        select.append(el('option', {value: match[1], text: match[1]}));
      }
    }
  }

  document.getElementById('query').addEventListener('submit', (event) => {
    event.preventDefault();
    analyse();
  });
  loadHosts();
});
