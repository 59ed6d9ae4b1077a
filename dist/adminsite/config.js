// vellod administration site: the configuration pages. Each page is loaded by the server's
// "show" reply into its frame and reads the lines of the file from the reply's `str` string;
// edits, commit, restore and restart are commands sent back to the server.
'use strict';

const ConfigPage = (() => {
  const {el, command, editList, rows, showStatus, statusText, commandUrl} = Vellod;
  const FILE = 'qorhttp.cfg';
  const BLOCK_KEYS = ['virtualhost', 'user_group', 'module', 'dir_ctrl'];
  const SECTION_KEYS = ['module', 'alias', '*servlet', 'virtualhost', 'access_ctrl', 'dir_access',
    'dir_ctrl', 'user_group', 'logformat'];
  const FLASH = 'vellod-flash';

  // What each page of the configuration shows: its entries by key and its blocks by key.
  const CATEGORIES = {
    general: {title: 'General settings', page: 'hostpara.html', blocks: ['module']},
    users: {title: 'User groups', page: 'alluser.html', keys: [], blocks: ['user_group']},
    group: {title: 'User group', page: 'frmgroup.html', keys: [], blocks: ['user_group']},
    dirctl: {title: 'Directory controls', page: 'dirctl.html', keys: [], blocks: ['dir_ctrl']},
    diraccess: {title: 'Directory access', page: 'diraccess.html',
      keys: ['dir_access', 'allow', 'deny'], blocks: []},
    logs: {title: 'Logs', page: 'logGroup.html',
      keys: ['logformat', 'access_log', 'error_log', 'referer_log', 'browser_log', 'log_buffer_size'],
      blocks: []},
    add: {title: 'Add an entry', page: 'addexist.html', all: true},
  };
  const NAMED_KEYS = new Set(Object.values(CATEGORIES).flatMap((c) => (c.keys || []).concat(c.blocks || [])));

  const lower = (text) => text.toLowerCase();
  const isBlockKey = (key) => BLOCK_KEYS.includes(lower(key));
  const isSectionKey = (key) => SECTION_KEYS.includes(lower(key));
  const firstWord = (value) => value.split(/[ \t]/)[0];

  // A shown line "key value".
  function splitLine(row) {
    const space = row.indexOf(' ');
    return space < 0 ? {key: row, value: ''} : {key: row.slice(0, space), value: row.slice(space + 1)};
  }

  // The lines as entries and blocks, in file order.
  function itemsOf(lines) {
    const items = [];
    for (let i = 0; i < lines.length; i += 1) {
      const line = lines[i];
      if (!isBlockKey(line.key)) {
        items.push({type: 'entry', key: line.key, value: line.value});
        continue;
      }
      const close = '/' + lower(line.key);
      const block = {type: 'block', key: line.key, value: line.value, name: firstWord(line.value), lines: []};
      for (i += 1; i < lines.length && lower(lines[i].key) !== close; i += 1) {
        block.lines.push(lines[i]);
      }
      items.push(block);
    }
    return items;
  }

  function inCategory(category, item) {
    const key = lower(item.key);
    if (category.all) {
      return true;
    }
    if (item.type === 'block') {
      return (category.blocks || []).includes(key);
    }
    if (category.keys) {
      return category.keys.includes(key);
    }
    return !NAMED_KEYS.has(key) && !key.startsWith('/');  // the general page: everything else
  }

  // A log format keeps the quotes inside its text only with a backslash before them; the shown
  // line has lost those backslashes.
  function fileValue(key, value) {
    if (lower(key) !== 'logformat') {
      return value;
    }
    const open = value.indexOf('"');
    const close = value.lastIndexOf('"');
    if (open < 0 || close <= open) {
      return value;
    }
    const inner = value.slice(open + 1, close).replace(/\\?"/g, '\\"');
    return value.slice(0, open + 1) + inner + value.slice(close);
  }

  class Editor {
    constructor(categoryId) {
      this.category = CATEGORIES[categoryId];
      this.categoryId = categoryId;
      const params = Vellod.frameParams();
      this.pageName = location.pathname.replace(/^\//, '');
      const shown = params.get('p3') || '';
      this.host = params.getAll('p0').length && [...params.keys()].length === 4 &&
          lower(shown) !== 'defaultserver' ? shown : '';
      const strings = Vellod.frameStrings();
      this.lines = rows(strings.str).map(splitLine);
      this.items = itemsOf(this.lines);
      this.status = document.getElementById('status');
    }

    // The block of the host this page edits, when it edits one.
    hostBlock() {
      return this.items.find((item) => item.type === 'block' && lower(item.key) === 'virtualhost' &&
          lower(item.name) === lower(this.host));
    }

    async run(values, change = true) {
      const reply = await command(values, {change});
      if (!reply.ok) {
        throw new Error(statusText(reply.status));
      }
      return reply;
    }

    async edit(action, entries) {
      await this.run([this.pageName, FILE, action, editList(entries), '']);
    }

    // After a change the page shows the working copy again.
    reloadWith(message) {
      sessionStorage.setItem(FLASH, message);
      window.top.location.reload();
    }

    async apply(steps, message) {
      try {
        for (const [action, entries] of steps) {
          await this.edit(action, entries);
        }
        this.reloadWith(message);
      } catch (error) {
        showStatus(this.status, error.message, 'error');
      }
    }

    // Saving a host's lines rewrites its whole block.
    saveHostLines(lines, message) {
      const entries = [['virtualhost', this.host]].concat(lines.map((l) => [l.key, fileValue(l.key, l.value)]),
          [['/virtualhost', '']]);
      return this.apply([['i', entries]], message);
    }

    saveEntry(item, key, value) {
      const steps = [];
      if (isSectionKey(item.key) && lower(firstWord(value)) !== lower(firstWord(item.value))) {
        steps.push(['d', [[item.key, item.value]]]);  // renamed: the old entry goes
      }
      steps.push(['i', [[key, fileValue(key, value)]]]);
      return this.apply(steps, 'Saved ' + key + ' in the working copy.');
    }

    saveBlock(item, name, lines) {
      const steps = [];
      if (lower(name) !== lower(item.name)) {
        steps.push(['d', [[item.key, item.name]]]);
      }
      const rest = item.value.slice(item.name.length);
      steps.push(['i', [[item.key, name + rest]].concat(lines.map((l) => [l.key, l.value]),
          [['/' + item.key, '']])]);
      return this.apply(steps, 'Saved ' + item.key + ' ' + name + ' in the working copy.');
    }

    render(root) {
      root.replaceChildren();
      const flash = sessionStorage.getItem(FLASH);
      if (flash) {
        sessionStorage.removeItem(FLASH);
        showStatus(this.status, flash, 'ok');
      }
      if (this.lines.length === 0 && !Vellod.isFramed()) {
        root.append(el('p', {text: 'Loading the configuration…'}));
        return;
      }
      if (this.host) {
        this.renderHost(root);
      } else {
        this.renderMain(root);
      }
      if (this.category.all) {
        root.append(this.addForm());
      }
    }

    renderMain(root) {
      const items = this.items.filter((item) => inCategory(this.category, item) &&
          !(item.type === 'block' && lower(item.key) === 'virtualhost'));
      const entries = items.filter((item) => item.type === 'entry');
      const blocks = items.filter((item) => item.type === 'block');
      const wanted = location.hash ? decodeURIComponent(location.hash.slice(1)) : '';
      if (entries.length || !blocks.length) {
        root.append(this.entryTable(entries, 'Entries of the main server'));
      }
      for (const block of blocks) {
        if (this.categoryId === 'group' && wanted && lower(block.name) !== lower(wanted)) {
          continue;
        }
        root.append(this.blockCard(block));
      }
    }

    renderHost(root) {
      const block = this.hostBlock();
      if (!block) {
        root.append(el('p', {text: 'The file has no virtual host ' + this.host + '.'}));
        return;
      }
      root.append(el('p', {class: 'muted',
        text: 'The settings of virtual host ' + this.host + '. What it does not set it takes from the main server (listed below them).'}));
      root.append(this.hostTable(block));
      const inherited = this.items.filter((item) => item.type === 'entry' && inCategory(this.category, item));
      if (inherited.length) {
        const table = this.entryTable(inherited, 'Settings of the main server', true);
        root.append(el('h2', {text: 'From the main server'}), table);
      }
    }

    valueInput(label, value) {
      return el('input', {type: 'text', value, 'aria-label': label, spellcheck: 'false'});
    }

    entryTable(entries, caption, readOnly = false) {
      const body = el('tbody');
      const seen = new Set();
      for (const item of entries) {
        const key = lower(item.key);
        // Only the first line of a repeated key can be addressed by a command.
        const addressable = !readOnly && (isSectionKey(key) || !seen.has(key));
        seen.add(key);
        body.append(this.entryRow(item, addressable, readOnly));
      }
      if (!entries.length) {
        body.append(el('tr', {}, el('td', {colspan: 3, class: 'muted', text: 'No entries.'})));
      }
      return el('div', {class: 'table-wrap panel'}, el('table', {},
          el('caption', {class: 'visually-hidden', text: caption}),
          el('thead', {}, el('tr', {}, el('th', {scope: 'col', text: 'Key'}), el('th', {scope: 'col', text: 'Value'}),
              el('th', {scope: 'col', class: 'actions'}, el('span', {class: 'visually-hidden', text: 'Actions'})))),
          body));
    }

    entryRow(item, addressable, readOnly) {
      const row = el('tr', {class: readOnly ? 'inherited' : null, 'data-key': item.key});
      const valueCell = el('td', {class: 'value', text: item.value});
      const actions = el('td', {class: 'actions'});
      row.append(el('td', {class: 'key', text: item.key}), valueCell, actions);
      if (readOnly) {
        return row;
      }
      if (!addressable) {
        actions.append(el('span', {class: 'muted', text: 'repeated key: edit the first one'}));
        return row;
      }
      const editButton = el('button', {type: 'button', text: 'Edit', 'aria-label': 'Edit ' + item.key});
      const deleteButton = el('button', {type: 'button', class: 'danger', text: 'Delete', 'aria-label': 'Delete ' + item.key});
      editButton.addEventListener('click', () => {
        const input = this.valueInput('Value of ' + item.key, item.value);
        const save = el('button', {type: 'button', class: 'primary', text: 'Save', 'aria-label': 'Save ' + item.key});
        const cancel = el('button', {type: 'button', text: 'Cancel'});
        valueCell.replaceChildren(input);
        actions.replaceChildren(save, cancel);
        input.focus();
        save.addEventListener('click', () => this.saveEntry(item, item.key, input.value));
        input.addEventListener('keydown', (event) => {
          if (event.key === 'Enter') this.saveEntry(item, item.key, input.value);
          if (event.key === 'Escape') this.render(document.getElementById('editor'));
        });
        cancel.addEventListener('click', () => this.render(document.getElementById('editor')));
      });
      deleteButton.addEventListener('click', () => this.apply([['d', [[item.key, item.value]]]],
          'Deleted ' + item.key + ' from the working copy.'));
      actions.append(editButton, deleteButton);
      return row;
    }

    // The lines of a block (or of the host being edited) as inputs.
    linesEditor(lines, label) {
      const body = el('tbody');
      const addRow = (line) => {
        const key = el('input', {type: 'text', value: line.key, 'aria-label': 'Key', spellcheck: 'false', 'data-role': 'key'});
        const value = el('input', {type: 'text', value: line.value, 'aria-label': 'Value of ' + (line.key || 'new line'), spellcheck: 'false', 'data-role': 'value'});
        const remove = el('button', {type: 'button', class: 'danger', text: 'Remove', 'aria-label': 'Remove line ' + line.key});
        const row = el('tr', {}, el('td', {class: 'key'}, key), el('td', {class: 'value'}, value), el('td', {class: 'actions'}, remove));
        remove.addEventListener('click', () => row.remove());
        body.append(row);
      };
      lines.forEach(addRow);
      const table = el('table', {}, el('caption', {class: 'visually-hidden', text: label}),
          el('thead', {}, el('tr', {}, el('th', {scope: 'col', text: 'Key'}), el('th', {scope: 'col', text: 'Value'}), el('th', {}))), body);
      const add = el('button', {type: 'button', text: 'Add line'});
      add.addEventListener('click', () => addRow({key: '', value: ''}));
      const read = () => [...body.rows].map((row) => ({
        key: row.querySelector('[data-role=key]').value.trim(),
        value: row.querySelector('[data-role=value]').value.trim(),
      })).filter((line) => line.key.length > 0);
      return {node: el('div', {class: 'table-wrap'}, table, add), read};
    }

    hostTable(block) {
      const lines = block.lines.filter((line) => this.category.all || this.categoryId === 'general' ||
          inCategory(this.category, {type: 'entry', key: line.key}));
      const others = block.lines.filter((line) => !lines.includes(line));
      const editor = this.linesEditor(lines, 'Settings of ' + this.host);
      const save = el('button', {type: 'button', class: 'primary', text: 'Save host settings'});
      save.addEventListener('click', () => this.saveHostLines(editor.read().concat(others),
          'Saved virtual host ' + this.host + ' in the working copy.'));
      return el('section', {class: 'panel', 'aria-label': 'Virtual host ' + this.host}, editor.node, el('p', {}, save));
    }

    blockCard(block) {
      const nameInput = el('input', {type: 'text', value: block.name, 'aria-label': block.key + ' name', spellcheck: 'false'});
      const editor = this.linesEditor(block.lines, block.key + ' ' + block.name);
      const save = el('button', {type: 'button', class: 'primary', text: 'Save', 'aria-label': 'Save ' + block.key + ' ' + block.name});
      const remove = el('button', {type: 'button', class: 'danger', text: 'Delete', 'aria-label': 'Delete ' + block.key + ' ' + block.name});
      save.addEventListener('click', () => this.saveBlock(block, nameInput.value.trim(), editor.read()));
      remove.addEventListener('click', () => this.apply([['d', [[block.key, block.name]]]],
          'Deleted ' + block.key + ' ' + block.name + ' from the working copy.'));
      return el('section', {class: 'block panel', id: block.key + '-' + block.name},
          el('h3', {}, el('span', {class: 'key', text: block.key + ' '}), nameInput),
          editor.node, el('p', {class: 'toolbar'}, save, remove));
    }

    addForm() {
      const key = el('input', {type: 'text', id: 'new-key', required: true, spellcheck: 'false'});
      const value = el('input', {type: 'text', id: 'new-value', spellcheck: 'false', size: 50});
      const form = el('form', {class: 'panel'},
          el('h2', {text: this.host ? 'Add a setting to ' + this.host : 'Add an entry or a block'}),
          el('p', {class: 'muted', text: 'An entry whose key exists already (for alias, dir_access, logformat and the blocks: with the same name) replaces it. Block keys (user_group, dir_ctrl, module) add an empty block to fill in.'}),
          el('div', {class: 'form-row'},
              el('div', {}, el('label', {for: 'new-key', text: 'Key'}), key),
              el('div', {}, el('label', {for: 'new-value', text: 'Value'}), value),
              el('div', {}, el('button', {type: 'submit', class: 'primary', text: 'Add'}))));
      form.addEventListener('submit', (event) => {
        event.preventDefault();
        const k = key.value.trim();
        const v = value.value.trim();
        if (!k) return;
        if (this.host) {
          const block = this.hostBlock();
          if (block) this.saveHostLines(block.lines.concat([{key: k, value: v}]), 'Added ' + k + ' to ' + this.host + '.');
          return;
        }
        const entries = isBlockKey(k) ? [[k, v], ['/' + k, '']] : [[k, fileValue(k, v)]];
        this.apply([['i', entries]], 'Added ' + k + ' to the working copy.');
      });
      return form;
    }
  }

  // The tabs of the configuration pages, keeping the host.
  function subnav(current, host) {
    const list = el('ul');
    for (const [id, category] of Object.entries(CATEGORIES)) {
      if (id === 'group') continue;
      const href = commandUrl([category.page, FILE, 'show', host || 'defaultserver']);
      list.append(el('li', {}, el('a', {href, target: '_top', 'aria-current': id === current ? 'page' : null, text: category.title})));
    }
    return el('nav', {class: 'subnav', 'aria-label': 'Parts of the configuration'}, list);
  }

  // Commit, restore and restart, with their replies in the status region.
  function toolbar(pageName, status) {
    const dialog = el('dialog', {id: 'restart-dialog', 'aria-labelledby': 'restart-title'},
        el('h2', {id: 'restart-title', text: 'Restart the server?'}),
        el('p', {text: 'The HTTP service stops and starts again with the committed configuration. Open connections are closed.'}),
        el('form', {method: 'dialog', class: 'toolbar'},
            el('button', {value: 'cancel', text: 'Cancel'}),
            el('button', {value: 'restart', class: 'primary', id: 'confirm-restart', text: 'Restart'})));
    const say = (reply) => showStatus(status, reply.ok ? reply.str || '' : statusText(reply.status), reply.ok ? 'ok' : 'error');
    const simple = (label, action, id) => {
      const button = el('button', {type: 'button', id, text: label});
      button.addEventListener('click', async () => {
        button.disabled = true;
        try {
          const reply = await command([pageName, FILE, action], {change: true});
          if (reply.ok && action === 'restore') {
            sessionStorage.setItem(FLASH, reply.str || '');
            window.top.location.reload();
            return;
          }
          say(reply);
        } catch (error) {
          showStatus(status, error.message, 'error');
        } finally {
          button.disabled = false;
        }
      });
      return button;
    };
    const restart = el('button', {type: 'button', class: 'danger', id: 'restart', text: 'Restart server…'});
    restart.addEventListener('click', () => dialog.showModal());
    dialog.addEventListener('close', async () => {
      if (dialog.returnValue !== 'restart') return;
      showStatus(status, 'Restarting…');
      try {
        say(await command([pageName, FILE, 'restart'], {change: true}));
      } catch (error) {
        showStatus(status, error.message, 'error');
      }
    });
    return el('div', {class: 'toolbar', role: 'group', 'aria-label': 'Working copy'},
        el('span', {class: 'muted', text: 'Edits wait in a working copy until you commit them; a restart makes committed settings take effect.'}),
        el('span', {class: 'spacer'}),
        simple('Commit', 'commit', 'commit'), simple('Discard edits', 'restore', 'restore'), restart, dialog);
  }

  // Builds a configuration page of category `id`. Opened on its own, it asks the server for the
  // file and comes back inside the reply.
  function start(id) {
    const category = CATEGORIES[id];
    if (!Vellod.isFramed()) {
      window.location.replace(commandUrl([category.page, FILE, 'show', 'defaultserver']) + location.hash);
      return;
    }
    const editor = new Editor(id);
    Vellod.mountHeader(editor.host ? 'hosts' : 'config');
    document.getElementById('title').textContent = category.title + (editor.host ? ' of ' + editor.host : ' of the main server');
    document.title = category.title + ' — vellod administration';
    document.getElementById('tools').append(subnav(id, editor.host), toolbar(editor.pageName, editor.status));
    editor.render(document.getElementById('editor'));
  }

  return {start, itemsOf, splitLine, fileValue, CATEGORIES};
})();
