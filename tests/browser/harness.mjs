// Runs the real `forgeloom serve` with the scripted chain program first on PATH, and opens its
// page in Debian's Chromium through playwright-core.
//
// FORGELOOM_BINARY names the program, FORGELOOM_CHAIN_DIR the folder that holds the scripted
// `velmorad`, FORGELOOM_ARTIFACTS (optional) the folder for screenshots.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { chmod, mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

function requiredEnv(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (scripts/test sets it)`);
  return path.resolve(value);
}

const binary = requiredEnv('FORGELOOM_BINARY');
const scriptedChainDir = requiredEnv('FORGELOOM_CHAIN_DIR');
export const artifactsDir = process.env.FORGELOOM_ARTIFACTS
  ? path.resolve(process.env.FORGELOOM_ARTIFACTS)
  : '';

// Generous: the machine may be busy with builds.
export const bound = 20_000;

export function launchBrowser() {
  // launch() gives the browser a fresh, empty profile folder of its own and removes it on close.
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-quic',
      '--no-first-run',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

async function freePort() {
  const server = net.createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  server.close();
  await once(server, 'close');
  return port;
}

async function accepts(port) {
  const socket = net.connect(port, '127.0.0.1');
  try {
    await once(socket, 'connect');
    return true;
  } catch {
    return false;
  } finally {
    socket.destroy();
  }
}

// A stand-in for the graphics tool that the scan runs through PATH, with markup in what it prints.
const fakeTools = {
  'nvidia-smi': `#!/bin/sh
printf 'NVIDIA <b>T4</b>, 15360 MiB\\nNVIDIA L4, 23034 MiB\\n'
`,
};

// Starts the dashboard in a fresh folder.
//   chain: scripted chain replies by kind, e.g. {'query-work-orders': '[...]'} or
//          {'tx-work-commit-work-7': {out: 'boom', exit: 1}} (see scripted_velmorad.cpp)
//   files: files for the working folder, by name (settings and energy state files)
//   tools: whether the graphics tool's stand-in is on PATH
export async function startServer({ chain = {}, files = {}, tools = false } = {}) {
  const root = await mkdtemp(path.join(os.tmpdir(), 'forgeloom-browser-'));
  const dirs = Object.fromEntries(
    ['work', 'chain', 'home', 'tools'].map((name) => [name, path.join(root, name)]),
  );
  await Promise.all(Object.values(dirs).map((dir) => mkdir(dir)));
  for (const [kind, reply] of Object.entries(chain)) {
    const { out, exit = 0 } = typeof reply === 'string' ? { out: reply } : reply;
    await writeFile(path.join(dirs.chain, `${kind}.out`), out);
    await writeFile(path.join(dirs.chain, `${kind}.exit`), String(exit));
  }
  for (const [name, content] of Object.entries(files)) {
    await writeFile(path.join(dirs.work, name), content);
  }
  if (tools) {
    for (const [name, script] of Object.entries(fakeTools)) {
      await writeFile(path.join(dirs.tools, name), script);
      await chmod(path.join(dirs.tools, name), 0o755);
    }
  }

  const port = await freePort();
  const child = spawn(
    binary,
    ['serve', '-http', `127.0.0.1:${port}`, '-home', dirs.home, '-worker', 'provider'],
    {
      cwd: dirs.work,
      env: { PATH: `${scriptedChainDir}:${dirs.tools}`, SCRIPTED_CHAIN_DIR: dirs.chain },
      stdio: ['ignore', 'pipe', 'pipe'],
    },
  );
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  child.stderr.on('data', (chunk) => (output += chunk));
  const exited = once(child, 'exit');

  const server = {
    url: `http://127.0.0.1:${port}/`,
    port,
    dirs,
    async kill() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      await exited;
    },
    async close() {
      await server.kill();
      await rm(root, { recursive: true, force: true });
    },
  };

  const deadline = Date.now() + bound;
  while (!(output.includes('forgeloom GUI v2: http://') && (await accepts(port)))) {
    if (child.exitCode !== null || Date.now() > deadline) {
      await server.close();
      throw new Error(`forgeloom serve did not come up; it printed:\n${output}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  return server;
}

// A page at the given viewport that records everything that went wrong while it was open:
// console errors, script errors, failed requests and error replies.
export async function openPage(browser, url, viewport = { width: 1280, height: 900 }) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const problems = [];
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`script: ${error.message}`));
  page.on('requestfailed', (request) =>
    problems.push(`failed: ${request.url()} ${request.failure()?.errorText}`),
  );
  page.on('response', (response) => {
    if (response.status() >= 400) problems.push(`reply ${response.status()}: ${response.url()}`);
  });
  if (url) await page.goto(url);
  return { page, context, problems };
}

// Clicks a button and gives the reply to the POST it makes, with the request's Origin header.
export async function clickForPost(page, selector, apiPath) {
  const [response] = await Promise.all([
    page.waitForResponse(
      (r) => r.request().method() === 'POST' && new URL(r.url()).pathname === apiPath,
      { timeout: bound },
    ),
    page.click(selector),
  ]);
  const request = response.request();
  return {
    status: response.status(),
    origin: (await request.allHeaders()).origin,
    body: request.postData(),
    text: await response.text(),
  };
}

// Waits until the element's text satisfies the test: a string (exact) or a RegExp.
export async function waitForText(page, selector, expected, timeout = bound) {
  const pattern = expected instanceof RegExp ? expected.source : null;
  await page.waitForFunction(
    ({ selector, exact, pattern, flags }) => {
      const text = document.querySelector(selector)?.textContent;
      if (text === undefined) return false;
      return pattern === null ? text === exact : new RegExp(pattern, flags).test(text);
    },
    { selector, exact: pattern === null ? expected : null, pattern, flags: expected.flags ?? '' },
    { timeout },
  );
}

// The label and value of each row of a card.
export function rows(page, selector) {
  return page.$$eval(`${selector} .row`, (list) =>
    list.map((row) => [row.children[0].textContent, row.children[1].textContent]),
  );
}

export async function screenshot(page, name) {
  if (!artifactsDir) return;
  await mkdir(artifactsDir, { recursive: true });
  await page.screenshot({ path: path.join(artifactsDir, name), fullPage: true });
}
