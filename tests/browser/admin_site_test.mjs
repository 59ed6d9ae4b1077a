// The administration site of vellod in a real browser: headless Chromium (Debian's package)
// driven by playwright-core. The test runs build/vellod on a private copy of build/dist/ with free
// loopback ports, signs in, edits and commits the configuration, restarts the server, restores a
// working copy, watches the statistics rise and draws the log analysis of a log it wrote. Logged
// requests and a configuration value carry script that must never run.
//
// node admin_site_test.mjs    (VELLOD_BUILD_DIR names the build tree; screenshots go to
//                              VELLOD_SCREENSHOT_DIR when it is set)

import assert from 'node:assert/strict';
import {spawn} from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import {chromium} from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const buildDir = process.env.VELLOD_BUILD_DIR || path.resolve(here, '../../build');
const chromiumPath = process.env.VELLOD_CHROMIUM || '/usr/bin/chromium';
const USER = 'admin';
const PASSWORD = 's3cret';
const SITE_HOST = 'site.test';

// Script that a logged request or a configuration value tries to run in the administrator's
// browser; each sets a mark the test looks for.
const XSS_AGENT = '<script>window.__xss="agent"</script><img src=x onerror="window.__xss=\'agent-img\'">';
const XSS_REFERER = 'http://e.test/\'"</script><svg onload=window.__xss="referer">';
const XSS_CONFIG = '</script><script>window.__xss="config"</script>\'"<img src=x onerror=window.__xss="cfg">';

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const {port} = server.address();
      server.close(() => resolve(port));
    });
  });
}

function replaceKey(text, key, value) {
  const pattern = new RegExp('^' + key + '[ \\t,].*$', 'mi');
  return pattern.test(text) ? text.replace(pattern, key + ' ' + value) : text + '\n' + key + ' ' + value + '\n';
}

// A private installation: the build's pristine one (never build/qor/, which runs write to) with
// ports, a virtual host, the administrators group and a log of known lines.
async function makeInstallation() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vellod-browser-'));
  fs.cpSync(path.join(buildDir, 'dist'), dir, {recursive: true});
  const httpPort = await freePort();
  const adminPort = await freePort();
  const mainPath = path.join(dir, 'config/qorhttp.cfg');
  let main = fs.readFileSync(mainPath, 'utf8');
  main = replaceKey(main, 'httplisten', '127.0.0.1:' + httpPort);
  main += '\nredirect ' + XSS_CONFIG + ' /new/\n' +
      'virtualhost ' + SITE_HOST + '\n' +
      'doc_root %QORDIR%/site\n' +
      'default_file index.html\n' +
      'access_log combined %QORDIR%/logs/site.log\n' +
      '/virtualhost\n';
  fs.writeFileSync(mainPath, main);
  const adminPath = path.join(dir, 'config/admin.cfg');
  let admin = fs.readFileSync(adminPath, 'utf8');
  admin = replaceKey(admin, 'httplisten', '127.0.0.1:' + adminPort);
  admin += '\nuser_group administrators\n' + USER + ' ' + PASSWORD + '\n/user_group\n';
  fs.writeFileSync(adminPath, admin);
  fs.mkdirSync(path.join(dir, 'site'));
  fs.writeFileSync(path.join(dir, 'site/index.html'), 'the index page');
  fs.writeFileSync(path.join(dir, 'site/other.html'), 'the other page');
  // 1 to 7 January 2001: 3, 1, 5, 0, 2, 0 and 4 requests; /popular.html seven times.
  const perDay = [3, 1, 5, 0, 2, 0, 4];
  let log = '#%h %l %u %t "%r" %s %b "%{Referer}i" "%{User-agent}i"\r\n';
  let n = 0;
  perDay.forEach((count, i) => {
    for (let k = 0; k < count; k += 1, n += 1) {
      const day = String(i + 1).padStart(2, '0');
      const target = n % 2 === 0 ? '/popular.html' : '/page' + n + '.html';
      log += `127.0.0.1 - - [${day}/Jan/2001:1${k}:00:00 +0000] "GET ${target} HTTP/1.1" 200 ${100 * (k + 1)} "-" "Test+Browser"\r\n`;
    }
  });
  fs.writeFileSync(path.join(dir, 'logs/site.log'), log);
  return {dir, httpPort, adminPort};
}

async function waitFor(check, what, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) {
      return value;
    }
    if (Date.now() > end) {
      throw new Error('timed out waiting for ' + what);
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

function serverLog(dir) {
  try {
    return fs.readFileSync(path.join(dir, 'admin/qorserver.log'), 'utf8');
  } catch {
    return '';
  }
}

const started = (dir, count) => (serverLog(dir).match(/\] 1001 /g) || []).length >= count;

function get(port, target, headers = {}) {
  return new Promise((resolve, reject) => {
    const request = http.get({host: '127.0.0.1', port, path: target, headers, agent: false}, (response) => {
      let body = '';
      response.setEncoding('utf8');
      response.on('data', (chunk) => { body += chunk; });
      response.on('end', () => resolve({status: response.statusCode, body}));
    });
    request.on('error', reject);
    request.setTimeout(10000, () => request.destroy(new Error('time-out')));
  });
}

async function main() {
  const install = await makeInstallation();
  const screenshots = process.env.VELLOD_SCREENSHOT_DIR || path.join(install.dir, 'screenshots');
  fs.mkdirSync(screenshots, {recursive: true});
  const server = spawn(path.join(buildDir, 'vellod'), ['S'], {
    env: {...process.env, QORDIR: install.dir},
    stdio: 'ignore',
  });
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vellod-chromium-'));
  let context;
  const failures = [];
  const step = async (name, body) => {
    try {
      await body();
      console.log('ok - ' + name);
    } catch (error) {
      failures.push(name);
      console.log('not ok - ' + name + '\n  ' + String(error.stack || error).replace(/\n/g, '\n  '));
    }
  };
  try {
    await waitFor(() => started(install.dir, 1), 'the server to start');
    context = await chromium.launchPersistentContext(profile, {
      executablePath: chromiumPath,
      headless: true,
      args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'],
      httpCredentials: {username: USER, password: PASSWORD},
      viewport: {width: 1200, height: 900},
    });
    const page = context.pages()[0] || await context.newPage();
    const admin = 'http://127.0.0.1:' + install.adminPort;
    const dialogs = [];
    page.on('dialog', async (dialog) => {
      dialogs.push(dialog.message());
      await dialog.accept();
    });
    // No frame of any page may have run the planted script.
    const assertNoScriptRan = async () => {
      for (const frame of page.frames()) {
        const mark = await frame.evaluate(() => window.__xss).catch(() => undefined);
        assert.equal(mark, undefined, 'planted script ran in ' + frame.url());
      }
    };
    const mainFrame = () => page.frame({name: 'main'});
    // The site's header: in the frame of a reply page, or in the page itself.
    const go = async (label) => (mainFrame() || page.mainFrame()).click('header nav >> text=' + label);

    // Requests whose logged agent and referrer carry script.
    for (let i = 0; i < 3; i += 1) {
      await get(install.httpPort, '/index.html', {'User-Agent': XSS_AGENT, 'Referer': XSS_REFERER});
    }

    await step('signs in and sees the overview', async () => {
      await page.goto(admin + '/');
      await page.waitForSelector('#overview:not([hidden])');
      assert.equal(await page.textContent('#state'), 'Running');
      const ports = await page.textContent('#ports');
      assert.ok(ports.includes(String(install.httpPort)), ports);
    });

    await step('shows the main configuration with a hostile value as text', async () => {
      await go('Configuration');
      await waitFor(() => mainFrame() && mainFrame().url().endsWith('/hostpara.html'), 'the configuration page');
      const frame = mainFrame();
      await frame.waitForSelector('tr[data-key="doc_root"]');
      const redirect = await frame.textContent('tr[data-key="redirect"] td.value');
      assert.ok(redirect.includes('<script>window.__xss="config"</script>'), redirect);
      await assertNoScriptRan();
      await page.screenshot({path: path.join(screenshots, 'configuration.png'), fullPage: true});
    });

    await step('edits a virtual host, commits, restarts, and the server serves the new setting', async () => {
      assert.equal((await get(install.httpPort, '/', {Host: SITE_HOST})).body, 'the index page');
      await go('Virtual hosts');
      await waitFor(() => mainFrame() && mainFrame().url().endsWith('/virtualhost.htm'), 'the host list');
      await mainFrame().click('a[aria-label="Configure ' + SITE_HOST + '"]');
      await waitFor(() => mainFrame() && mainFrame().url().endsWith('/hostpara.html'), 'the host page');
      let frame = mainFrame();
      await frame.waitForSelector('input[aria-label="Value of default_file"]');
      await frame.fill('input[aria-label="Value of default_file"]', 'other.html');
      await frame.click('text=Save host settings');
      await waitFor(async () => {
        const f = mainFrame();
        return f && (await f.textContent('#status').catch(() => '')).includes('Saved virtual host');
      }, 'the saved message');
      frame = mainFrame();
      assert.equal(await frame.inputValue('input[aria-label="Value of default_file"]'), 'other.html');
      assert.ok(fs.readFileSync(path.join(install.dir, 'config/qorhttp.cfh'), 'utf8').includes('default_file other.html'));
      await page.screenshot({path: path.join(screenshots, 'virtual-host.png'), fullPage: true});
      await frame.click('#commit');
      await waitFor(async () => (await frame.textContent('#status')) === 'Configuration commited', 'the commit');
      assert.ok(!fs.existsSync(path.join(install.dir, 'config/qorhttp.cfh')));
      await frame.click('#restart');
      await frame.click('#confirm-restart');
      await waitFor(async () => (await frame.textContent('#status')) === 'Server Restarted', 'the restart', 30000);
      await waitFor(() => started(install.dir, 2), 'the service to start again');
      assert.equal((await get(install.httpPort, '/', {Host: SITE_HOST})).body, 'the other page');
    });

    await step('restore discards a working copy', async () => {
      await go('Configuration');
      await waitFor(() => mainFrame() && mainFrame().url().endsWith('/hostpara.html'), 'the configuration page');
      let frame = mainFrame();
      await frame.waitForSelector('tr[data-key="dir_index"]');
      await frame.click('button[aria-label="Edit dir_index"]');
      await frame.fill('input[aria-label="Value of dir_index"]', 'no');
      await frame.click('button[aria-label="Save dir_index"]');
      await waitFor(async () => {
        const f = mainFrame();
        return f && (await f.textContent('tr[data-key="dir_index"] td.value').catch(() => '')) === 'no';
      }, 'the edited value');
      assert.ok(fs.existsSync(path.join(install.dir, 'config/qorhttp.cfh')));
      frame = mainFrame();
      await frame.click('#restore');
      await waitFor(async () => {
        const f = mainFrame();
        return f && (await f.textContent('#status').catch(() => '')) === 'Configuration Restored';
      }, 'the restore');
      assert.equal(await mainFrame().textContent('tr[data-key="dir_index"] td.value'), 'yes');
      assert.ok(!fs.existsSync(path.join(install.dir, 'config/qorhttp.cfh')));
    });

    await step('the statistics page shows a counter that rises after requests', async () => {
      await go('Statistics');
      await waitFor(() => mainFrame() && mainFrame().url().endsWith('/stats.html'), 'the statistics page');
      const frame = mainFrame();
      await frame.waitForSelector('#total-requests');
      const count = async () => Number((await frame.textContent('#total-requests')).replace(/,/g, ''));
      const before = await count();
      for (let i = 0; i < 6; i += 1) {
        await get(install.httpPort, '/index.html');
      }
      await waitFor(async () => (await count()) >= before + 6, 'the counter to rise', 10000);
      await page.screenshot({path: path.join(screenshots, 'statistics.png'), fullPage: true});
    });

    await step('the log analysis draws bars of the right heights and a top list', async () => {
      await go('Log analysis');
      await page.waitForSelector('#host option[value="' + SITE_HOST + '"]', {state: 'attached'});
      await page.selectOption('#host', SITE_HOST);
      await page.fill('#start', '2001-01-01');
      await page.fill('#end', '2001-01-07');
      await page.click('text=Analyse');
      await waitFor(async () => (await page.textContent('#status')) === 'Analysis complete.', 'the analysis', 30000);
      const bars = await page.$$eval('svg[data-chart="day"] rect.bar', (rects) => rects.map((r) => ({
        label: r.getAttribute('data-label'), value: Number(r.getAttribute('data-value')),
        height: r.getBBox().height,
      })));
      assert.equal(bars.length, 31);
      const expected = [3, 1, 5, 0, 2, 0, 4];
      const tallest = bars[2].height;
      assert.ok(tallest > 100, 'the tallest bar is drawn: ' + tallest);
      expected.forEach((value, i) => {
        assert.equal(bars[i].value, value, 'day ' + (i + 1));
        assert.ok(Math.abs(bars[i].height - tallest * value / 5) < 0.5,
            'day ' + (i + 1) + ' is ' + bars[i].height + ' high, not ' + tallest * value / 5);
      });
      assert.ok(bars.slice(7).every((bar) => bar.height === 0));
      const weekday = await page.$$eval('svg[data-chart="weekday"] rect.bar', (rects) => rects.map((r) => Number(r.getAttribute('data-value'))));
      assert.deepEqual(weekday, [3, 1, 5, 0, 2, 0, 4]);  // 1 January 2001 was a Monday
      const first = await page.$$eval('#top-files tbody tr', (rows) => rows.map((row) => [...row.cells].map((c) => c.textContent)));
      assert.deepEqual(first[0], ['GET /popular.html HTTP/1.1', '8']);
      await page.locator('#chart-day').screenshot({path: path.join(screenshots, 'chart.png')});
      await page.screenshot({path: path.join(screenshots, 'log-analysis.png'), fullPage: true});
    });

    await step('logged agents and referrers show as text and run nothing', async () => {
      await waitFor(async () => {
        await page.selectOption('#host', 'DefaultServer');
        await page.fill('#start', '');
        await page.fill('#end', '');
        await page.click('text=Analyse');
        await waitFor(async () => /complete|fail|Unable|No /.test(await page.textContent('#status')), 'the analysis', 30000);
        const agents = await page.textContent('#top-browsers').catch(() => '');
        // The log writes quotes as \x22 and blanks as "+", the list every backslash as "/"; the
        // markup itself stays, as text.
        return agents.includes('<script>window.__xss=/x22agent/x22</script><img+src=x');
      }, 'the logged agent in the top list', 30000);
      const referrers = await page.textContent('#top-referrers');
      assert.ok(referrers.includes('</script><svg+onload=window.__xss='), referrers);
      await assertNoScriptRan();
      assert.deepEqual(dialogs, []);
    });
  } finally {
    if (context) {
      await context.close().catch(() => {});
    }
    server.kill('SIGTERM');
    await new Promise((resolve) => {
      const timer = setTimeout(() => { server.kill('SIGKILL'); resolve(); }, 20000);
      server.once('exit', () => { clearTimeout(timer); resolve(); });
    });
    fs.rmSync(profile, {recursive: true, force: true});
    if (!process.env.VELLOD_SCREENSHOT_DIR && failures.length === 0) {
      fs.rmSync(install.dir, {recursive: true, force: true});
    } else if (failures.length) {
      console.log('# installation kept in ' + install.dir + '\n# server log:\n' + serverLog(install.dir).replace(/^/gm, '#   '));
    }
  }
  if (failures.length) {
    console.log('# failed: ' + failures.join('; '));
    process.exit(1);
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
