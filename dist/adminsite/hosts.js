// vellod administration site: the list of virtual hosts ("show" for the page virtualhost.htm
// lists the first line of every virtual host block).
'use strict';

document.addEventListener('DOMContentLoaded', () => {
  const {el, command, commandUrl, editList, rows, showStatus, statusText} = Vellod;
  const FILE = 'qorhttp.cfg';
  const PAGE = 'virtualhost.htm';
  const FLASH = 'vellod-flash';
  if (!Vellod.isFramed()) {
    window.location.replace(commandUrl([PAGE, FILE, 'show']));
    return;
  }
  Vellod.mountHeader('hosts');
  const status = document.getElementById('status');
  const flash = sessionStorage.getItem(FLASH);
  if (flash) {
    sessionStorage.removeItem(FLASH);
    showStatus(status, flash, 'ok');
  }

  async function change(entries, action, message) {
    try {
      const reply = await command([PAGE, FILE, action, editList(entries), ''], {change: true});
      if (!reply.ok) {
        throw new Error(statusText(reply.status));
      }
      sessionStorage.setItem(FLASH, message);
      window.top.location.reload();
    } catch (error) {
      showStatus(status, error.message, 'error');
    }
  }

  const names = rows(Vellod.frameStrings().str)
      .map(ConfigPage.splitLine)
      .filter((line) => line.key.toLowerCase() === 'virtualhost')
      .map((line) => line.value.split(/[ \t]/)[0]);
  const body = document.getElementById('hosts');
  body.replaceChildren();
  if (names.length === 0) {
    body.append(el('tr', {}, el('td', {colspan: 2, class: 'muted', text: 'No virtual hosts: every request goes to the main server.'})));
  }
  for (const name of names) {
    const remove = el('button', {type: 'button', class: 'danger', text: 'Delete', 'aria-label': 'Delete virtual host ' + name});
    remove.addEventListener('click', () => {
      if (window.confirm('Delete virtual host ' + name + ' from the working copy?')) {
        change([['virtualhost', name]], 'd', 'Deleted virtual host ' + name + ' from the working copy.');
      }
    });
    body.append(el('tr', {},
        el('td', {class: 'key', text: name}),
        el('td', {class: 'actions'},
            el('a', {class: 'button', href: commandUrl(['hostpara.html', FILE, 'show', name]), 'aria-label': 'Configure ' + name, text: 'Configure'}),
            ' ', remove)));
  }

  document.getElementById('add-host').addEventListener('submit', (event) => {
    event.preventDefault();
    const name = document.getElementById('host-name').value.trim();
    const root = document.getElementById('host-root').value.trim();
    const files = document.getElementById('host-default').value.trim();
    const entries = [['virtualhost', name], ['doc_root', root]];
    if (files) {
      entries.push(['default_file', files]);
    }
    entries.push(['/virtualhost', '']);
    change(entries, 'i', 'Added virtual host ' + name + ' to the working copy.');
  });
});
