#!/usr/bin/env node
// Headless Chromium as the web page of the local signing agent.
//
//   node browser_sign.mjs --port N --ca dev-ca.pem [--host NAME] [--slot ID --hash HEX]
//                         [--pin TEXT | --pin-stdin] [--no-trust] [--chromium PATH]
//                         [--timeout-ms N] [--keep]
//   node browser_sign.mjs --port N --ca dev-ca.pem --hash HEX     (no slot, no PIN)
//
// The browser trusts the development CA through its own NSS database in a temporary HOME
// (never by ignoring certificate errors; --no-trust leaves the CA out). The page, served over
// http on loopback, opens wss://<host>:<port>, takes the greeting, lists the certificates and,
// when a slot is given, signs the hash; a hash without slot is sent alone, for the agent's window
// to ask the user for the PIN ("waiting", then "sign"). Standard output: one JSON line per
// reply, {"step":"greeting"|"certificates"|"waiting"|"sign","reply":{...}}, then {"step":"closed","close":{code,
// reason,clean}} once the closing handshake is done, or on failure a last line
// {"step":"error","error":"...","close":{...}} with exit status 1. The PIN is never printed.
import {execFileSync} from 'node:child_process';
import {mkdtempSync, mkdirSync, readFileSync, rmSync} from 'node:fs';
import {createServer} from 'node:http';
import {tmpdir} from 'node:os';
import {dirname, join} from 'node:path';
import {fileURLToPath} from 'node:url';
import {chromium} from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));

function usage(message) {
  process.stderr.write(`browser_sign: ${message}\n`);
  process.exit(2);
}

function parseArgs(argv) {
  const options = {
    host: 'yerel.inkwarden.test',
    chromium: '/usr/bin/chromium',
    timeoutMs: 60000,
    trust: true,
    keep: false,
    pinStdin: false,
  };
  const valued = {
    '--port': 'port',
    '--ca': 'ca',
    '--host': 'host',
    '--slot': 'slot',
    '--pin': 'pin',
    '--hash': 'hash',
    '--chromium': 'chromium',
    '--timeout-ms': 'timeoutMs',
  };
  for (let i = 0; i < argv.length; ++i) {
    const arg = argv[i];
    if (arg in valued) {
      if (i + 1 >= argv.length) usage(`missing value for ${arg}`);
      options[valued[arg]] = argv[++i];
    } else if (arg === '--pin-stdin') {
      options.pinStdin = true;
    } else if (arg === '--no-trust') {
      options.trust = false;
    } else if (arg === '--keep') {
      options.keep = true;
    } else {
      usage(`unknown argument ${arg}`);
    }
  }
  if (!options.port || !/^\d+$/.test(options.port)) usage('--port N is required');
  if (!options.ca) usage('--ca FILE is required');
  options.timeoutMs = Number(options.timeoutMs);
  if (options.pinStdin) options.pin = readFileSync(0, 'utf8').split('\n')[0];
  if (options.slot !== undefined && (options.pin === undefined || options.hash === undefined)) {
    usage('--slot needs --hash and a PIN');
  }
  return options;
}

// A fresh NSS database under $HOME/.pki/nssdb, trusting the CA for TLS servers when asked.
function makeNssHome(root, caFile, trust) {
  const home = join(root, 'home');
  const db = join(home, '.pki', 'nssdb');
  mkdirSync(db, {recursive: true, mode: 0o700});
  const certutil = (args) =>
      execFileSync('certutil', ['-d', `sql:${db}`, ...args], {stdio: 'pipe'});
  certutil(['-N', '--empty-password']);
  if (trust) certutil(['-A', '-t', 'C,,', '-n', 'inkwarden-dev-ca', '-i', caFile]);
  return home;
}

// Serves the page on 127.0.0.1 at a free port.
async function servePage() {
  const page = readFileSync(join(here, 'sign_page.html'));
  const server = createServer((request, response) => {
    if (request.url === '/' || request.url === '/sign_page.html') {
      response.writeHead(200, {'content-type': 'text/html; charset=utf-8'});
      response.end(page);
    } else {
      response.writeHead(404);
      response.end();
    }
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  return server;
}

function emit(object) {
  process.stdout.write(JSON.stringify(object) + '\n');
}

async function main() {
  const options = parseArgs(process.argv.slice(2));
  const root = mkdtempSync(join(tmpdir(), 'inkwarden-browser-'));
  let server = null;
  let browser = null;
  let failed = true;
  try {
    const home = makeNssHome(root, options.ca, options.trust);
    const profile = join(root, 'profile');
    mkdirSync(profile, {mode: 0o700});
    server = await servePage();

    browser = await chromium.launch({
      executablePath: options.chromium,
      // Exactly these switches; Playwright's own defaults are left out.
      ignoreDefaultArgs: true,
      args: [
        '--headless',
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        '--password-store=basic',
        `--host-resolver-rules=MAP ${options.host} 127.0.0.1`,
        `--user-data-dir=${profile}`,
        '--remote-debugging-pipe',
        '--no-startup-window',
      ],
      env: {
        ...process.env,
        HOME: home,
        XDG_CONFIG_HOME: join(home, '.config'),
        XDG_CACHE_HOME: join(home, '.cache'),
      },
      timeout: options.timeoutMs,
    });
    const context = await browser.newContext({ignoreHTTPSErrors: false});
    const page = await context.newPage();
    page.on('console', (message) => process.stderr.write(`page console: ${message.text()}\n`));
    page.on('pageerror', (error) => process.stderr.write(`page error: ${error.message}\n`));
    await page.goto(`http://127.0.0.1:${server.address().port}/sign_page.html`);

    const outcome = await page.evaluate((request) => signFlow(request), {
      url: `wss://${options.host}:${options.port}`,
      slotId: options.slot,
      pin: options.pin,
      hash: options.hash,
      timeoutMs: options.timeoutMs,
    });
    for (const reply of outcome.replies) emit({step: reply.step, reply: reply.json});
    if (outcome.error) {
      emit({step: 'error', error: outcome.error, close: outcome.close ?? null});
    } else {
      emit({step: 'closed', close: outcome.close ?? null});
      failed = false;
    }
  } catch (error) {
    emit({step: 'error', error: String(error.message || error), close: null});
  } finally {
    if (browser) await browser.close().catch(() => {});
    if (server) server.close();
    if (options.keep) {
      process.stderr.write(`browser_sign: kept ${root}\n`);
    } else {
      rmSync(root, {recursive: true, force: true});
    }
  }
  process.exitCode = failed ? 1 : 0;
}

await main();
