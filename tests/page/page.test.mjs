// The status window's built-in page (src/ui/page/status.html) in headless Chromium.
//
// The page under test is exactly what the program shows: ui_page_dump writes pageHTML() (the
// template with the logo filled in) to a file. The host's two script functions are stubs exposed
// by the test, so that each test scripts the states the page receives and sees the commands it
// sends, as the web view's bindings would.
//
// Environment (set by CTest, see src/ui/assets.cmake):
//   QC_PAGE_DUMP   the ui_page_dump program
//   QC_PAGE_SHOTS  the folder for the screenshots of the main states (a temporary one when unset)

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
if (!existsSync(join(here, 'node_modules', 'playwright-core'))) {
  throw new Error(
    'tests/page/node_modules is missing: run scripts/setup (it runs "npm ci" in tests/page)');
}
const { chromium } = await import('playwright-core');

const CHROMIUM = '/usr/bin/chromium';
const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync',
];
const VIEWPORT = { width: 480, height: 620 }; // the window's client size at 96 DPI

const dump = process.env.QC_PAGE_DUMP;
if (!dump) {
  throw new Error('QC_PAGE_DUMP is not set: run this through ctest (ctest -R page_test), ' +
                  'or set it to the ui_page_dump program of a build');
}
if (!existsSync(dump)) {
  throw new Error(`QC_PAGE_DUMP names ${dump}, which does not exist: build the ui_page_dump target`);
}
if (!existsSync(CHROMIUM)) throw new Error(`${CHROMIUM} is missing: run scripts/setup`);

const work = mkdtempSync(join(tmpdir(), 'qc-page-test-'));
const pageFile = join(work, 'status.html');
execFileSync(dump, [pageFile]);
const pageURL = pathToFileURL(pageFile).href;
const pageSource = readFileSync(pageFile, 'utf8');

const shots = process.env.QC_PAGE_SHOTS || join(work, 'page-shots');
mkdirSync(shots, { recursive: true });

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A status record as companionState answers it (keys as statusJSON writes them).
function status(fields = {}) {
  return {
    version: '0.11.4',
    connection: 'ready',
    watching: true,
    starting: false,
    busy: false,
    folder: 'C:\\Program Files (x86)\\World of Warcraft\\_retail_\\Screenshots',
    pages: 3,
    rows: 42,
    problem: '',
    ...fields,
  };
}

// The host side of the page: answers companionState with the scripted state, records commands.
// Before a state is set, and in manual mode, state requests wait until released.
class Host {
  state = null;
  manual = false;
  pending = []; // resolvers of waiting state requests, oldest first
  requests = 0; // state requests received
  answers = 0; // state requests answered
  commands = [];
  commandAnswer = true; // true, false (refused), or 'fail' (the call fails)

  async companionState() {
    this.requests += 1;
    if (this.state === null || this.manual) await new Promise((resolve) => this.pending.push(resolve));
    this.answers += 1;
    return structuredClone(this.state);
  }

  companionCommand(command) {
    this.commands.push(command);
    if (this.commandAnswer === 'fail') throw new Error('the command call failed');
    return this.commandAnswer;
  }

  setState(s) {
    this.state = s;
    if (!this.manual) this.releaseAll();
  }

  releaseOldest() {
    const resolve = this.pending.shift();
    assert.ok(resolve, 'no state request is waiting');
    resolve();
  }

  releaseAll() {
    for (const resolve of this.pending.splice(0)) resolve();
  }
}

async function until(what, check, timeout = 5000) {
  const end = Date.now() + timeout;
  for (;;) {
    if (await check()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

// Waits until the page has received `count` more state answers, and a little longer for it to
// render them (the answer's delivery and the page's promise callbacks come after the host returns).
async function settle(host, count = 1) {
  const target = host.answers + count;
  await until(`${count} more state answers`, () => host.answers >= target, 5000 + 1500 * count);
  await sleep(150);
}

// What the page shows, as the tests compare it.
function view(page) {
  return page.evaluate(() => {
    const q = (id) => document.getElementById(id);
    const colour = (el) => getComputedStyle(el).color;
    const field = (id) => ({ text: q(id).textContent, title: q(id).getAttribute('title'), colour: colour(q(id)) });
    return {
      version: q('version').textContent,
      badge: q('badge-text').textContent,
      badgeClass: q('badge').className,
      badgeColour: colour(q('badge')),
      dotColour: getComputedStyle(q('badge').querySelector('.dot')).backgroundColor,
      help: q('help').hidden ? null : q('help').textContent,
      watching: q('watching').textContent,
      watchingColour: colour(q('watching')),
      folder: field('folder'),
      today: q('today').textContent,
      problem: field('problem'),
      watch: { text: q('watch').textContent, disabled: q('watch').disabled, filled: q('watch').classList.contains('btn-primary') },
      quit: { text: q('quit').textContent, disabled: q('quit').disabled },
    };
  });
}

// Picks from `actual` the members that `expected` names, recursively.
function pick(actual, expected) {
  if (expected === null || typeof expected !== 'object' || actual === null || typeof actual !== 'object') return actual;
  return Object.fromEntries(Object.keys(expected).map((k) => [k, pick(actual[k], expected[k])]));
}

// Waits until the page shows what `expected` names; on timeout fails with the difference.
async function expectView(page, expected, timeout = 5000) {
  let last;
  try {
    await until('the expected view', async () => {
      last = pick(await view(page), expected);
      return JSON.stringify(last) === JSON.stringify(pick(expected, expected));
    }, timeout);
  } catch {
    assert.deepEqual(last, expected);
  }
}

let context;
let colours; // the design tokens as computed colours

before(async () => {
  context = await chromium.launchPersistentContext(join(work, 'profile'), {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: VIEWPORT,
    deviceScaleFactor: 1,
  });
  const probe = await context.newPage();
  colours = await probe.evaluate(() => {
    const el = document.createElement('div');
    document.body.append(el);
    const of = (css) => { el.style.color = css; return getComputedStyle(el).color; };
    return {
      text: of('hsl(0 0% 98%)'),
      muted: of('hsl(240 5% 65%)'),
      primary: of('hsl(160 84% 39%)'),
      caution: of('#fbbf24'),
      error: of('hsl(0 91% 71%)'),
    };
  });
  await probe.close();
});

after(async () => {
  await context?.close();
  rmSync(work, { recursive: true, force: true });
});

// A fresh page with its own host. Every request the page makes is recorded.
async function open() {
  const host = new Host();
  const page = await context.newPage();
  const requests = [];
  page.on('request', (r) => requests.push(r.url()));
  await page.exposeFunction('companionState', () => host.companionState());
  await page.exposeFunction('companionCommand', (command) => host.companionCommand(command));
  await page.goto(pageURL);
  return { page, host, requests };
}

async function shot(page, name) {
  await page.screenshot({ path: join(shots, `${name}.png`) });
}

const HELP = {
  ready: '처리한 스냅샷이 Quillmaren 로 올라갑니다. 로그인은 필요 없습니다.',
  issuing: '업로드에 쓸 기기 키를 서버에서 받고 있습니다. 받지 못하면 잠시 후 자동으로 다시 시도합니다.',
  blocked: '이 기기는 업로드가 차단되었습니다. 처리한 스냅샷은 보내지 않고 보관합니다.',
};

describe('status page', () => {
  test('the page is one document that loads nothing and leaves the host functions to the host', async () => {
    assert.match(pageSource, /^<!DOCTYPE html>\n<html lang="ko">/);
    assert.doesNotMatch(pageSource, /\{\{LOGO\}\}/);
    assert.doesNotMatch(pageSource, /companion(State|Command)\s*=|function\s+companion(State|Command)/);
    const { page, host, requests } = await open();
    host.setState(status());
    await expectView(page, { badge: '업로드 준비됨' });
    assert.equal(await page.title(), 'Quillmaren Companion');
    assert.equal(await page.evaluate(() => document.characterSet), 'UTF-8');
    const logo = await page.evaluate(() => {
      const img = document.querySelector('img.logo');
      return { src: img.src.slice(0, 22), w: img.naturalWidth, h: img.naturalHeight, shown: img.getBoundingClientRect().width };
    });
    assert.deepEqual(logo, { src: 'data:image/png;base64,', w: 256, h: 256, shown: 40 });
    assert.deepEqual(requests.filter((u) => u !== pageURL && !u.startsWith('data:')), []);
    await page.close();
  });

  test('before the first answer: 확인 중, neutral, no help line', async () => {
    const { page, host } = await open();
    await until('the first state request', () => host.requests >= 1);
    const v = await view(page);
    assert.equal(v.badge, '확인 중');
    assert.equal(v.badgeClass, 'badge tone-neutral');
    assert.equal(v.badgeColour, colours.muted);
    assert.equal(v.help, null);
    assert.equal(v.version, '');
    assert.deepEqual(v.watch, { text: '감시 재개', disabled: true, filled: true });
    assert.deepEqual(v.quit, { text: '종료', disabled: false });
    await shot(page, '1-before-answer');

    // A click before any state has arrived sends nothing.
    await page.evaluate(() => document.getElementById('watch').click());
    assert.deepEqual(host.commands, []);

    // The waiting request is answered: the page shows it.
    host.setState(status());
    await expectView(page, { badge: '업로드 준비됨', help: HELP.ready, version: 'v0.11.4' });
    await page.close();
  });

  test('each connection value: badge, tone and help line', async () => {
    const { page, host } = await open();
    const cases = [
      ['ready', '업로드 준비됨', 'ok', colours.primary, HELP.ready],
      ['issuing', '기기 키 발급 중', 'caution', colours.caution, HELP.issuing],
      ['blocked', '업로드 차단됨', 'error', colours.error, HELP.blocked],
      // Any other value is shown as issuing.
      ['paused', '기기 키 발급 중', 'caution', colours.caution, HELP.issuing],
      ['', '기기 키 발급 중', 'caution', colours.caution, HELP.issuing],
      ['constructor', '기기 키 발급 중', 'caution', colours.caution, HELP.issuing],
      [null, '기기 키 발급 중', 'caution', colours.caution, HELP.issuing],
    ];
    for (const [connection, badge, tone, colour, help] of cases) {
      host.setState(status({ connection }));
      await expectView(page, {
        badge, badgeClass: `badge tone-${tone}`, badgeColour: colour, dotColour: colour, help,
      });
    }
    await page.close();
  });

  test('watching text: starting, watching, stopped', async () => {
    const { page, host } = await open();
    const cases = [
      [{ starting: true, watching: false }, '감시 시작 중', colours.text],
      [{ starting: true, watching: true }, '감시 시작 중', colours.text],
      [{ watching: true }, '감시 중', colours.primary],
      [{ watching: false }, '감시 중단됨', colours.muted],
    ];
    for (const [fields, watching, watchingColour] of cases) {
      host.setState(status(fields));
      await expectView(page, { watching, watchingColour });
    }
    await page.close();
  });

  test('fields: folder, today, problem, their placeholders and hover titles', async () => {
    const { page, host } = await open();
    host.setState(status({ folder: '', problem: '', pages: 0, rows: 0 }));
    await expectView(page, {
      folder: { text: '설정되지 않음', title: '설정되지 않음', colour: colours.muted },
      today: '0장 · 파티 0개',
      problem: { text: '없음', title: '없음', colour: colours.muted },
    });

    const folder = 'D:\\게임\\World of Warcraft\\_retail_\\' + '아주 긴 폴더 이름\\'.repeat(12) + 'Screenshots';
    const problem = 'OCR 실패: 서버가 응답하지 않습니다 (context deadline exceeded) — '.repeat(6).trim();
    host.setState(status({ folder, problem, pages: 3, rows: 42 }));
    await expectView(page, {
      folder: { title: folder, colour: colours.text },
      today: '3장 · 파티 42개',
      problem: { text: problem, title: problem, colour: colours.error },
    });
    // Long texts take at most two lines. A long folder shows its end (the folder's own name),
    // cut at the start with "…", and all of what it shows is seen.
    const shown = await page.evaluate(() => {
      const el = document.getElementById('folder');
      return { text: el.textContent, clipped: el.scrollHeight > el.clientHeight + 1 };
    });
    assert.ok(shown.text.startsWith('…'), shown.text);
    assert.ok(folder.endsWith(shown.text.slice(1)), shown.text);
    assert.ok(shown.text.endsWith('아주 긴 폴더 이름\\'.repeat(2) + 'Screenshots'), shown.text);
    assert.equal(shown.clipped, false);
    const lines = await page.evaluate(() => ['folder', 'problem'].map((id) => {
      const el = document.getElementById(id);
      return Math.round(el.getBoundingClientRect().height / parseFloat(getComputedStyle(el).lineHeight));
    }));
    assert.deepEqual(lines, [2, 2]);
    // A path that fits is shown whole; the cut follows a change of folder.
    const short = 'D:\\Games\\World of Warcraft\\_retail_\\Screenshots';
    host.setState(status({ folder: short }));
    await expectView(page, { folder: { text: short, title: short } });
    await page.close();
  });

  test('watch button: busy, starting, watching, stopped', async () => {
    const { page, host } = await open();
    host.setState(status({ busy: true, watching: true }));
    await expectView(page, { watch: { text: '처리 중…', disabled: true, filled: false } });
    host.setState(status({ busy: true, watching: false }));
    await expectView(page, { watch: { text: '처리 중…', disabled: true, filled: true } });
    host.setState(status({ starting: true, watching: false }));
    await expectView(page, { watch: { text: '감시 재개', disabled: true, filled: false } });

    // Watching: outlined "감시 중단", which sends "stop" and looks busy until the state after it.
    host.setState(status({ watching: true }));
    await expectView(page, { watch: { text: '감시 중단', disabled: false, filled: false } });
    await shot(page, '2-ready-watching');
    host.manual = true;
    await page.click('#watch');
    await expectView(page, { watch: { text: '처리 중…', disabled: true, filled: false } });
    assert.deepEqual(host.commands, ['stop']);
    host.state = status({ watching: false });
    host.manual = false;
    host.releaseAll();
    await expectView(page, { watch: { text: '감시 재개', disabled: false, filled: true }, watching: '감시 중단됨' });
    await shot(page, '5-stopped');

    // Stopped: filled "감시 재개", which sends "watch".
    await page.click('#watch');
    await until('the watch command', () => host.commands.length === 2);
    assert.deepEqual(host.commands, ['stop', 'watch']);
    await page.close();
  });

  test('the command-sent mark waits for a state requested after the command', async () => {
    const { page, host } = await open();
    host.setState(status({ watching: false }));
    await expectView(page, { watch: { text: '감시 재개', disabled: false } });

    host.manual = true;
    const before = host.requests;
    await until('a state request made before the command', () => host.requests > before);
    await page.click('#watch');
    await until('the command and the request after it', () => host.commands.length === 1 && host.requests >= before + 2);
    assert.deepEqual(host.commands, ['watch']);

    // The answer to the request made before the command leaves the mark on.
    host.state = status({ watching: false });
    host.releaseOldest();
    await settle(host);
    assert.deepEqual((await view(page)).watch, { text: '처리 중…', disabled: true, filled: true });

    // The answer to the request made after it clears the mark.
    host.state = status({ watching: true });
    host.manual = false;
    host.releaseAll();
    await expectView(page, { watch: { text: '감시 중단', disabled: false, filled: false } });
    await page.close();
  });

  test('quit: quitting, accepted, refused and failed', async () => {
    for (const answer of [true, false, 'fail']) {
      const { page, host } = await open();
      host.setState(status({ watching: true }));
      await expectView(page, { quit: { text: '종료', disabled: false } });

      host.manual = true;
      host.commandAnswer = answer;
      const before = host.requests;
      await page.click('#quit');
      const quitting = {
        quit: { text: '종료 중…', disabled: true },
        watch: { text: '감시 중단', disabled: true, filled: false },
      };
      await expectView(page, quitting);
      // The state is asked again at once after the command's answer.
      await until('the state request after the command', () => host.commands.length === 1 && host.requests > before);
      assert.deepEqual(host.commands, ['quit']);
      await sleep(150);
      assert.deepEqual(pick(await view(page), quitting), quitting, `before the next state (answer ${answer})`);

      host.manual = false;
      host.releaseAll();
      await settle(host);
      if (answer === true) {
        assert.deepEqual(pick(await view(page), quitting), quitting, 'an accepted quit stays quitting');
      } else {
        // A refused or failed quit leaves the buttons usable again after the next state.
        await expectView(page, {
          quit: { text: '종료', disabled: false },
          watch: { text: '감시 중단', disabled: false, filled: false },
        });
        await page.click('#quit');
        await until('the second quit', () => host.commands.length === 2);
      }
      await page.close();
    }
  });

  test('the page behaves as an application: no context menu, drop, zoom or browser keys', async () => {
    const { page, host } = await open();
    host.setState(status());
    await expectView(page, { badge: '업로드 준비됨' });

    const prevented = await page.evaluate(() => {
      const target = document.getElementById('folder');
      const fire = (event) => { target.dispatchEvent(event); return event.defaultPrevented; };
      const key = (key, init = {}) => fire(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init }));
      const transfer = () => new DataTransfer();
      const over = new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: transfer() });
      return {
        contextmenu: fire(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2 })),
        dragenter: fire(new DragEvent('dragenter', { bubbles: true, cancelable: true, dataTransfer: transfer() })),
        dragover: fire(over),
        dragoverEffect: over.dataTransfer.dropEffect,
        drop: fire(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: transfer() })),
        ctrlWheel: fire(new WheelEvent('wheel', { bubbles: true, cancelable: true, ctrlKey: true, deltaY: -100 })),
        wheel: fire(new WheelEvent('wheel', { bubbles: true, cancelable: true, deltaY: 100 })),
        suppressed: [
          ...['F5', 'F7', 'F11'].map((k) => [k, key(k)]),
          ...['+', '=', '-', '_', '0', 'p', 'r', 'f', 's', 'o', 'u', 'P', 'R'].map((k) => [`Ctrl+${k}`, key(k, { ctrlKey: true })]),
          ...['r', 'p', '='].map((k) => [`Meta+${k}`, key(k, { metaKey: true })]),
          // Hangul input mode: the key text differs, the key's position does not.
          ['Ctrl+ㄱ on KeyR', key('ㄱ', { ctrlKey: true, code: 'KeyR' })],
        ],
        allowed: [
          ['r', key('r')], ['F1', key('F1')], ['Tab', key('Tab')], ['Enter', key('Enter')],
          ['Ctrl+c', key('c', { ctrlKey: true })], ['Ctrl+a', key('a', { ctrlKey: true })],
          ['Ctrl+v', key('v', { ctrlKey: true })],
        ],
      };
    });
    assert.deepEqual(
      { ...prevented, suppressed: undefined, allowed: undefined },
      { contextmenu: true, dragenter: true, dragover: true, dragoverEffect: 'none', drop: true, ctrlWheel: true, wheel: false, suppressed: undefined, allowed: undefined });
    for (const [name, was] of prevented.suppressed) assert.equal(was, true, `${name} is suppressed`);
    for (const [name, was] of prevented.allowed) assert.equal(was, false, `${name} is left alone`);

    // Real key presses: F5 and Ctrl+R are prevented, and the page is not reloaded.
    await page.evaluate(() => {
      window.seenKeys = [];
      window.addEventListener('keydown', (e) => {
        if (e.key !== 'Control') window.seenKeys.push([e.key, e.defaultPrevented]);
      });
    });
    await page.keyboard.press('F5');
    await page.keyboard.press('Control+r');
    await page.keyboard.press('Control+Equal');
    await sleep(300);
    assert.deepEqual(await page.evaluate(() => window.seenKeys), [['F5', true], ['r', true], ['=', true]]);
    await page.close();
  });

  test('an unchanged state does not rewrite the page; a text selection survives the polls', async () => {
    const { page, host } = await open();
    const folder = 'C:\\Games\\World of Warcraft\\_retail_\\Screenshots';
    host.setState(status({ folder, problem: '업로드 실패: 서버 오류 (500)' }));
    await expectView(page, { folder: { text: folder }, problem: { text: '업로드 실패: 서버 오류 (500)' } });
    await settle(host); // one more answer of the same state, so the page is at rest

    await page.evaluate(() => {
      window.mutations = [];
      new MutationObserver((records) => {
        for (const r of records) window.mutations.push(`${r.type} ${r.target.id || r.target.parentElement?.id || r.target.nodeName} ${r.attributeName || ''}`.trim());
      }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
      const range = document.createRange();
      range.selectNodeContents(document.getElementById('folder'));
      getSelection().removeAllRanges();
      getSelection().addRange(range);
    });
    await settle(host, 3); // three polls of the same state
    assert.deepEqual(await page.evaluate(() => window.mutations), []);
    assert.equal(await page.evaluate(() => getSelection().toString()), folder);

    // A change rewrites what changed, and only that: the folder's selection stays.
    host.setState(status({ folder, problem: '' }));
    await expectView(page, { problem: { text: '없음' } });
    await settle(host);
    const touched = new Set((await page.evaluate(() => window.mutations)).map((m) => m.split(' ')[1]));
    assert.deepEqual([...touched], ['problem']);
    assert.equal(await page.evaluate(() => getSelection().toString()), folder);
    await page.close();
  });

  test('screenshots of the main states', async () => {
    const { page, host } = await open();
    host.setState(status({ connection: 'issuing', starting: true, watching: false, pages: 0, rows: 0 }));
    await expectView(page, { badge: '기기 키 발급 중', watching: '감시 시작 중' });
    await shot(page, '3-issuing-starting');

    host.setState(status({
      connection: 'blocked',
      watching: true,
      pages: 12,
      rows: 187,
      problem: '업로드 실패: 이 기기는 업로드가 차단되었습니다 (403 device_blocked). 처리한 스냅샷 2개는 outbox 폴더에 보관했습니다. '.repeat(3).trim(),
    }));
    await expectView(page, { badge: '업로드 차단됨' });
    await shot(page, '4-blocked-long-problem');

    // Nothing scrolls or overflows the window in these states.
    const overflow = await page.evaluate(() => {
      const main = document.querySelector('main');
      return { page: document.documentElement.scrollWidth > innerWidth, main: main.scrollHeight > main.clientHeight };
    });
    assert.deepEqual(overflow, { page: false, main: false });
    await page.close();
  });
});

// The page with the program's own native side: the script that defines the two functions
// (ui_page_dump --bridge) and the bridge that answers them (ui_page_dump --serve). Only the web
// view's message channel is a stand-in: posted texts go to the native side, and its answers come
// back as message events carrying the parsed JSON, as a JSON web message arrives.
describe('the page through the native bridge', () => {
  test('state requests and commands travel as web messages and are answered by call id', async () => {
    const bridgeFile = join(work, 'bridge.js');
    execFileSync(dump, ['--bridge', bridgeFile]);
    const native = spawn(dump, ['--serve'], { stdio: ['pipe', 'pipe', 'inherit'] });
    const answers = [];
    createInterface({ input: native.stdout }).on('line', (line) => answers.shift()(line));
    const posted = [];
    const ask = (text) => new Promise((resolve) => {
      posted.push(JSON.parse(text));
      answers.push(resolve);
      native.stdin.write(`${text}\n`);
    });

    const page = await context.newPage();
    try {
      await page.exposeFunction('nativeSide', ask);
      await page.addInitScript(() => {
        const listeners = [];
        window.chrome = {
          webview: {
            addEventListener: (type, f) => { if (type === 'message') listeners.push(f); },
            postMessage: (text) => {
              window.nativeSide(text).then((reply) => {
                if (reply) for (const f of listeners) f({ data: JSON.parse(reply) });
              });
            },
          },
        };
      });
      await page.addInitScript({ path: bridgeFile });
      await page.goto(pageURL);

      await expectView(page, { badge: '업로드 준비됨', watching: '감시 중', folder: { text: 'D:\\스크린샷' } });
      await until('a few polls', () => posted.length >= 3);
      const polls = posted.filter((m) => m.method === 'companionState');
      assert.deepEqual(polls[0], { id: polls[0].id, method: 'companionState', params: [] });

      await page.click('#watch');
      await expectView(page, { watching: '감시 중단됨', watch: { text: '감시 재개', disabled: false } });
      assert.deepEqual(posted.filter((m) => m.method === 'companionCommand').map((m) => m.params), [['stop']]);

      // Answers find their own calls, also when several are in flight; errors reject.
      const results = await page.evaluate(async () => {
        const outcome = (p) => p.then((v) => ({ ok: v }), (e) => ({ error: e.message }));
        return Promise.all([
          outcome(window.companionCommand('watch')),
          outcome(window.companionCommand('reboot')),
          outcome(window.companionCommand()),
          outcome(window.companionState()).then((r) => ({ ok: r.ok.watching })),
        ]);
      });
      assert.deepEqual(results, [{ ok: true }, { ok: false }, { ok: false }, { ok: true }]);
      const ids = posted.map((m) => m.id);
      assert.equal(new Set(ids).size, ids.length, 'every call has its own id');
    } finally {
      await page.close();
      native.stdin.end();
    }
  });
});
