// vellod administration site: what every page shares. No framework, nothing loaded from
// elsewhere. Every value that comes from the server is put into the page as text
// (textContent, attribute values), never as markup.
'use strict';

// The pages act on the administrator's behalf: inside a frame of another site (which could lure
// clicks onto Commit or Restart) they show nothing and take the whole window instead.
(() => {
  let foreign = false;
  try {
    foreign = window.top !== window.self && window.top.location.origin !== window.location.origin;
  } catch (e) {
    foreign = true;
  }
  if (foreign) {
    document.documentElement.style.display = 'none';
    window.top.location = window.location.href;
  }
})();

const Vellod = (() => {
  const FIELD = '\x12';  // ends a field of a row and an entry of an edit list
  const ROW = '\x13';    // ends a row

  // The names of the script strings a reply page of the server sets.
  const STRING_NAMES = ['str', 'hdrstr', 'datastr', 'sdtstr', 'edtstr', 'nweeks'];

  // The server writes every value of a script string with \uXXXX escapes; nothing else needs
  // undoing.
  function decode(text) {
    return text.replace(/\\u([0-9a-fA-F]{4})/g, (_, hex) => String.fromCharCode(parseInt(hex, 16)));
  }

  // The script strings of a reply page, read from its text without running it.
  function stringsOf(text) {
    const found = {};
    const pattern = /\b(str|hdrstr|datastr|sdtstr|edtstr|nweeks)\s*=\s*(['"])/g;
    let match;
    while ((match = pattern.exec(text)) !== null) {
      const start = pattern.lastIndex;
      const end = text.indexOf(match[2], start);
      if (end < 0) {
        break;
      }
      if (!(match[1] in found)) {
        found[match[1]] = decode(text.slice(start, end));
      }
      pattern.lastIndex = end + 1;
    }
    return found;
  }

  // The strings of the reply page this page is a frame of, as the server's replies hand them on.
  function frameStrings() {
    const found = {};
    try {
      if (window.parent !== window) {
        for (const name of STRING_NAMES) {
          if (typeof window.parent[name] === 'string') {
            found[name] = window.parent[name];
          }
        }
      }
    } catch (e) {
      // Another site's frame: nothing to read.
    }
    return found;
  }

  // The parameters of the request whose reply holds this page.
  function frameParams() {
    try {
      if (window.parent !== window) {
        return new URLSearchParams(window.parent.location.search);
      }
    } catch (e) {
      // fall through
    }
    return new URLSearchParams(window.location.search);
  }

  function isFramed() {
    try {
      return window.parent !== window && typeof window.parent.location.pathname === 'string' &&
          window.parent.location.pathname.startsWith('/qorcfg');
    } catch (e) {
      return false;
    }
  }

  // A URL of the command path with parameters p0, p1, ... in order and then `extra` pairs.
  function commandUrl(values, extra) {
    const parts = values.map((value, i) => 'p' + i + '=' + encodeURIComponent(value));
    for (const [name, value] of extra || []) {
      parts.push(encodeURIComponent(name) + '=' + encodeURIComponent(value));
    }
    return '/qorcfg?' + parts.join('&');
  }

  function formBody(values, extra) {
    return commandUrl(values, extra).slice('/qorcfg?'.length);
  }

  // Runs a command. Reads (show, reports) are GET requests; changes are POST requests, which the
  // server takes only from the site's own pages. Resolves to the status and the page's strings.
  async function command(values, options = {}) {
    const change = options.change === true;
    const init = {credentials: 'same-origin', cache: 'no-store'};
    let url = commandUrl(values, options.extra);
    if (change) {
      init.method = 'POST';
      init.headers = {'Content-Type': 'application/x-www-form-urlencoded'};
      init.body = formBody(values, options.extra);
      url = '/qorcfg';
    }
    const response = await fetch(url, init);
    const text = await response.text();
    return Object.assign({status: response.status, ok: response.ok, text}, stringsOf(text));
  }

  function rows(text) {
    return (text || '').split(ROW).filter((row) => row.length > 0);
  }

  function fields(row) {
    return row.split(FIELD);
  }

  // An edit list: a marker character, then "key=value" entries each ended by FIELD.
  function editList(entries) {
    return 'x' + entries.map(([key, value]) => key + '=' + value + FIELD).join('');
  }

  function statusText(status) {
    switch (status) {
      case 401: return 'Sign in as an administrator to do this.';
      case 403: return 'The server refused this (403). Check that admin.cfg has an "administrators" group.';
      case 404: return 'The configuration file was not found (404).';
      case 400: return 'The server refused the value (400): values cannot hold line breaks.';
      default: return 'The server answered ' + status + '.';
    }
  }

  // el('tag', {attr: value, text: '...'}, children...): an element built from plain text.
  function el(tag, attributes, ...children) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes || {})) {
      if (value === undefined || value === null || value === false) {
        continue;
      }
      if (name === 'text') {
        node.textContent = value;
      } else if (name.startsWith('on') && typeof value === 'function') {
        node.addEventListener(name.slice(2), value);
      } else {
        node.setAttribute(name, value === true ? '' : String(value));
      }
    }
    for (const child of children) {
      if (child !== null && child !== undefined && child !== false) {
        node.append(child);
      }
    }
    return node;
  }

  function svg(tag, attributes, ...children) {
    const node = document.createElementNS('http://www.w3.org/2000/svg', tag);
    for (const [name, value] of Object.entries(attributes || {})) {
      if (name === 'text') {
        node.textContent = value;
      } else {
        node.setAttribute(name, String(value));
      }
    }
    for (const child of children) {
      node.append(child);
    }
    return node;
  }

  function showStatus(region, message, kind) {
    region.textContent = message;
    region.className = 'status' + (kind ? ' ' + kind : '');
  }

  const PAGES = [
    ['overview', 'Overview', '/index.html'],
    ['config', 'Configuration', commandUrl(['hostpara.html', 'qorhttp.cfg', 'show', 'defaultserver'])],
    ['hosts', 'Virtual hosts', commandUrl(['virtualhost.htm', 'qorhttp.cfg', 'show'])],
    ['stats', 'Statistics', commandUrl(['stats.html', 'neti'])],
    ['logs', 'Log analysis', '/LogAnalysis/index.html'],
  ];

  // The header of every page; `current` names the page's entry.
  function header(current) {
    const list = el('ul');
    for (const [id, label, href] of PAGES) {
      list.append(el('li', {}, el('a', {href, target: '_top', 'aria-current': id === current ? 'page' : null, text: label})));
    }
    return el('header', {class: 'site-header'},
        el('a', {class: 'skip-link', href: '#main', text: 'Skip to content'}),
        el('a', {class: 'brand', href: '/index.html', target: '_top', text: 'vellod administration'}),
        el('nav', {'aria-label': 'Sections'}, list));
  }

  function mountHeader(current) {
    document.body.prepend(header(current));
  }

  function formatNumber(value) {
    const number = Number(value);
    return Number.isFinite(number) ? number.toLocaleString('en') : String(value);
  }

  function formatBytes(value) {
    let number = Number(value);
    const units = ['B', 'KiB', 'MiB', 'GiB', 'TiB'];
    let unit = 0;
    while (number >= 1024 && unit < units.length - 1) {
      number /= 1024;
      unit += 1;
    }
    return (unit === 0 ? String(number) : number.toFixed(1)) + ' ' + units[unit];
  }

  function formatDuration(seconds) {
    let rest = Math.max(0, Math.floor(Number(seconds)));
    const days = Math.floor(rest / 86400);
    rest %= 86400;
    const hours = Math.floor(rest / 3600);
    rest %= 3600;
    const minutes = Math.floor(rest / 60);
    const parts = [];
    if (days) parts.push(days + ' d');
    if (days || hours) parts.push(hours + ' h');
    parts.push(minutes + ' min');
    return parts.join(' ');
  }

  // The Prometheus text of /metrics as samples: [{name, labels, value}].
  function parseMetrics(text) {
    const samples = [];
    for (const line of text.split('\n')) {
      const match = /^([a-z_]+)(?:\{(.*)\})? (\S+)$/.exec(line);
      if (!match) {
        continue;
      }
      const labels = {};
      const labelPattern = /([a-z_]+)="((?:[^"\\]|\\.)*)"/g;
      let label;
      while ((label = labelPattern.exec(match[2] || '')) !== null) {
        labels[label[1]] = label[2].replace(/\\n/g, '\n').replace(/\\(.)/g, '$1');
      }
      samples.push({name: match[1], labels, value: Number(match[3])});
    }
    return samples;
  }

  return {
    FIELD, ROW, decode, stringsOf, frameStrings, frameParams, isFramed, commandUrl, command,
    rows, fields, editList, statusText, el, svg, showStatus, mountHeader, formatNumber,
    formatBytes, formatDuration, parseMetrics,
  };
})();
