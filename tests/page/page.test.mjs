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
    paused: false,
    keyStoreMissing: false,
    trayMissing: false,
    autostart: false,
    unreachable: false,
    retryIn: -1,
    working: '',
    outbox: 0,
    retrying: 0,
    givenUp: 0,
    lastUpload: '',
    keyStore: 'GNOME Keyring 이나 KeePassXC 를 설치하기 전까지는 시작할 때마다 새 기기 키를 받습니다',
    keyInMemory: false,
    sent: [],
    ...fields,
  };
}

// Twenty recent pages, as long as their texts get: dates of other days, two-digit pages and counts.
const TWENTY_PAGES = Array.from({ length: 20 }, (_, i) => ({
  time: i < 4 ? `23:5${i}` : `12월 ${28 - (i % 9)}일 2${i % 4}:${10 + i}`,
  page: 10 + (i % 3),
  pages: 12,
  rows: 100 + i,
  state: ['accepted', 'waiting', 'rejected'][i % 3],
}));

// Every piece of text the page shows that the player cannot read whole: cut by a box that hides
// its overflow (the main area, the card, a clamped field), pushed out of the window, or behind a
// scroll the player may not notice. A field cut on purpose (two lines, or one with "…") counts
// only when its hover title is missing. Hidden views and elements are not looked at.
function clippedText(page) {
  return page.evaluate(() => {
    const found = [];
    const name = (el) => el.id || `${el.tagName.toLowerCase()}.${el.className || ''}`;
    const root = document.documentElement;
    if (root.scrollWidth > innerWidth || root.scrollHeight > innerHeight) found.push('the page scrolls');
    for (const box of document.querySelectorAll('main, .view, .card')) {
      if (box.offsetParent === null && box.tagName !== 'MAIN') continue;
      if (box.scrollHeight > box.clientHeight + 1 || box.scrollWidth > box.clientWidth + 1) found.push(`${name(box)} scrolls`);
    }
    for (const el of document.querySelectorAll('body *')) {
      if (el.closest('[hidden]') || el.getClientRects().length === 0) continue;
      const ownText = [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== '');
      if (!ownText) continue;
      const r = el.getBoundingClientRect();
      if (r.left < -0.5 || r.top < -0.5 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5) {
        found.push(`${name(el)} leaves the window`);
      }
      const cutOnPurpose = (el.classList.contains('clamp') || el.classList.contains('one-line')) && el.title !== '';
      if ((el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1) && !cutOnPurpose) {
        found.push(`${name(el)} overflows its box`);
      }
      for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
        const cs = getComputedStyle(a);
        if (cs.overflowX === 'visible' && cs.overflowY === 'visible') continue;
        const b = a.getBoundingClientRect();
        if (r.top < b.top - 0.5 || r.bottom > b.bottom + 0.5 || r.left < b.left - 0.5 || r.right > b.right + 0.5) {
          found.push(`${name(el)} is cut by ${name(a)}`);
          break;
        }
      }
    }
    return found;
  });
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
    host.manual = true;
    await page.click('#watch');
    await expectView(page, { watch: { text: '처리 중…', disabled: true, filled: false } });
    assert.deepEqual(host.commands, ['stop']);
    host.state = status({ watching: false });
    host.manual = false;
    host.releaseAll();
    await expectView(page, { watch: { text: '감시 재개', disabled: false, filled: true }, watching: '감시 중단됨' });

    // Stopped: filled "감시 재개", which sends "watch".
    await page.click('#watch');
    await until('the watch command', () => host.commands.length === 2);
    assert.deepEqual(host.commands, ['stop', 'watch']);

    // Before watching has ever started there is nothing to resume: "감시 시작".
    host.setState(status({ watching: false, watchedBefore: false }));
    await expectView(page, { watch: { text: '감시 시작', disabled: false, filled: true } });
    host.setState(status({ watching: false, watchedBefore: true }));
    await expectView(page, { watch: { text: '감시 재개', disabled: false, filled: true } });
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

  test('no text is cut in any state or view; screenshots of each', async () => {
    const long = 'C:\\Users\\플레이어\\Games\\battlenet\\drive_c\\Program Files (x86)\\World of Warcraft\\_retail_\\' +
      '아주 긴 폴더 이름\\'.repeat(4) + 'Screenshots';
    const netProblem = '마지막 실패: 서버에 연결할 수 없습니다 (Failed to connect to 127.0.0.1 port 8787 after 0 ms: ' +
      'Couldn\'t connect to server)';
    const storeProblem = '키 보관함(Secret Service)을 찾을 수 없습니다 (The name org.freedesktop.secrets was not provided by ' +
      'any .service files) — GNOME Keyring 이나 KeePassXC 를 설치하기 전까지는 시작할 때마다 새 기기 키를 받습니다';
    const blockedProblem = '업로드 차단됨 — 이 기기는 업로드가 차단되었습니다 (403 device_blocked). '.repeat(4).trim();
    // [screenshot name, state (null: before the first answer), view]
    const cases = [
      ['1-before-answer', null, 'status'],
      ['2-ready-watching', status({ lastUpload: '21:47', sent: TWENTY_PAGES.slice(0, 3) }), 'status'],
      ['3-issuing-starting', status({ connection: 'issuing', starting: true, watching: false, pages: 0, rows: 0 }), 'status'],
      ['4-blocked-long-problem', status({ connection: 'blocked', pages: 12, rows: 187, problem: blockedProblem }), 'status'],
      ['5-stopped', status({ watching: false }), 'status'],
      ['6-paused', status({ paused: true, outbox: 14, problem: '업로드 멈춤: 오늘 올릴 수 있는 양을 다 썼습니다' }), 'status'],
      ['7-unreachable', status({ unreachable: true, retryIn: 87, outbox: 3, retrying: 2, problem: netProblem }), 'status'],
      ['8-unreachable-working', status({
        unreachable: true, retryIn: 0, working: 'WoWScrnShot_121426_221400.png', outbox: 12, retrying: 9, givenUp: 3,
        folder: long, problem: netProblem, trayMissing: true,
      }), 'status'],
      ['9-no-key-store', status({
        keyStoreMissing: true, keyInMemory: true, folder: long, problem: storeProblem, trayMissing: true,
      }), 'status'],
      ['10-key-store-locked', status({
        connection: 'issuing', keyStoreMissing: true, folder: long, trayMissing: true,
        problem: '키 보관함(Secret Service)을 쓸 수 없습니다 (Cannot create an item in a locked collection) — 잠금을 풀고 ' +
          'Companion 을 다시 시작하세요. 처리한 스냅샷은 그때까지 보관합니다',
      }), 'status'],
      ['11-no-tray', status({ trayMissing: true, folder: long, problem: blockedProblem, connection: 'blocked' }), 'status'],
      ['12-sent-pages', status({ sent: TWENTY_PAGES }), 'sent'],
      ['13-sent-none', status(), 'sent'],
      ['14-settings', status({ autostart: true }), 'settings'],
    ];
    for (const [name, state, tab] of cases) {
      const { page, host } = await open();
      if (state === null) {
        await until('the first state request', () => host.requests >= 1);
      } else {
        host.setState(state);
        await settle(host);
      }
      await page.click(`#tab-${tab}`);
      await sleep(50);
      assert.deepEqual(await clippedText(page), [], name);
      await shot(page, name);
      await page.close();
    }
  });

  test('server out of reach: amber badge with the wait, back to the state before on the next answer', async () => {
    const { page, host } = await open();
    const help = '스크린샷과 페이지는 보관해 두었다가 연결되면 저절로 보냅니다.';
    const cases = [
      [{ unreachable: true, retryIn: 30 }, '서버에 연결할 수 없음 — 30초 뒤 다시 시도', 'caution', help],
      [{ unreachable: true, retryIn: 119 }, '서버에 연결할 수 없음 — 119초 뒤 다시 시도', 'caution', help],
      [{ unreachable: true, retryIn: 600 }, '서버에 연결할 수 없음 — 10분 뒤 다시 시도', 'caution', help],
      [{ unreachable: true, retryIn: 0 }, '서버에 연결할 수 없음 — 다시 시도하는 중', 'caution', help],
      [{ unreachable: true, retryIn: -1 }, '서버에 연결할 수 없음 — 잠시 뒤 다시 시도', 'caution', help],
      // Also while the key is being issued or uploads are paused; a block is the server's answer.
      [{ unreachable: true, retryIn: 5, connection: 'issuing' }, '서버에 연결할 수 없음 — 5초 뒤 다시 시도', 'caution', help],
      [{ unreachable: true, retryIn: 5, paused: true }, '서버에 연결할 수 없음 — 5초 뒤 다시 시도', 'caution', help],
      [{ unreachable: true, retryIn: 5, connection: 'blocked' }, '업로드 차단됨', 'error', HELP.blocked],
      [{ unreachable: false }, '업로드 준비됨', 'ok', HELP.ready],
    ];
    for (const [fields, badge, tone, help] of cases) {
      host.setState(status(fields));
      await expectView(page, { badge, badgeClass: `badge tone-${tone}`, help });
    }
    await page.close();
  });

  test('no key store: the key is used for this run, and the window says a new one comes at every start', async () => {
    const { page, host } = await open();
    host.setState(status({ keyStoreMissing: true, keyInMemory: true }));
    await expectView(page, {
      badge: '업로드 준비됨',
      help: '키 보관함이 없어 기기 키를 이번 실행 동안만 씁니다. GNOME Keyring 이나 KeePassXC 를 설치하기 전까지는 시작할 때마다 ' +
        '새 기기 키를 받습니다.',
    });
    // Until that key has come, the usual help: it is on its way, nothing is to be done.
    host.setState(status({ connection: 'issuing', keyStoreMissing: true, keyInMemory: true }));
    await expectView(page, { badge: '기기 키 발급 중', help: HELP.issuing });
    // A store that is there but cannot be read still holds the key back.
    host.setState(status({ connection: 'issuing', keyStoreMissing: true }));
    await expectView(page, {
      badge: '기기 키 발급 중',
      help: '기기 키를 보관할 키 보관함을 쓸 수 없습니다. 키 보관함의 잠금을 풀고 Companion 을 다시 시작하세요. 처리한 스냅샷은 ' +
        '그때까지 보관합니다.',
    });
    await page.close();
  });

  test('progress and backlog, and the retry button', async () => {
    const { page, host } = await open();
    const progress = () => page.evaluate(() => ({
      working: document.getElementById('working').textContent,
      backlog: document.getElementById('backlog').textContent,
      retry: document.getElementById('retry').disabled,
    }));
    const cases = [
      [{}, { working: '마지막 업로드 없음', backlog: '보낼 페이지 0개 · 다시 시도 대기 0개', retry: true }],
      [{ lastUpload: '21:47' }, { working: '마지막 업로드 21:47', backlog: '보낼 페이지 0개 · 다시 시도 대기 0개', retry: true }],
      [{ working: 'WoWScrnShot_121426_221400.png', lastUpload: '21:47', outbox: 2 },
        { working: '처리 중: WoWScrnShot_121426_221400.png', backlog: '보낼 페이지 2개 · 다시 시도 대기 0개', retry: false }],
      // Screenshots waiting for a retry and those given up are one number for the player.
      [{ retrying: 2, givenUp: 3 }, { working: '마지막 업로드 없음', backlog: '보낼 페이지 0개 · 다시 시도 대기 5개', retry: false }],
      [{ unreachable: true, retryIn: 9 }, { working: '마지막 업로드 없음', backlog: '보낼 페이지 0개 · 다시 시도 대기 0개', retry: false }],
      [{ unreachable: true, busy: true }, { working: '마지막 업로드 없음', backlog: '보낼 페이지 0개 · 다시 시도 대기 0개', retry: true }],
    ];
    for (const [fields, expected] of cases) {
      host.setState(status(fields));
      await until(`progress ${JSON.stringify(fields)}`, async () => JSON.stringify(await progress()) === JSON.stringify(expected))
        .catch(async () => assert.deepEqual(await progress(), expected));
    }
    host.setState(status({ outbox: 4 }));
    await until('the retry button', async () => !(await progress()).retry);
    await page.click('#retry');
    await until('the retry command', () => host.commands.length === 1);
    assert.deepEqual(host.commands, ['retryNow']);
    await page.close();
  });

  test('sent pages: time, page n/m, parties and state, newest first; rewritten only when they change', async () => {
    const { page, host } = await open();
    host.setState(status());
    await settle(host);
    await page.click('#tab-sent');
    const list = () => page.evaluate(() => ({
      empty: document.getElementById('sent-empty').hidden ? null : document.getElementById('sent-empty').textContent,
      rows: [...document.querySelectorAll('#sent-rows tr')].map((tr) => [...tr.cells].map((c) => c.textContent)),
      colours: [...document.querySelectorAll('#sent-rows tr td:last-child')].map((c) => getComputedStyle(c).color),
    }));
    assert.deepEqual(await list(), { empty: '아직 저장한 페이지가 없습니다.', rows: [], colours: [] });

    host.setState(status({
      sent: [
        { time: '22:14', page: 2, pages: 3, rows: 12, state: 'waiting' },
        { time: '22:13', page: 1, pages: 3, rows: 15, state: 'accepted' },
        { time: '12월 13일 23:59', page: 4, pages: 0, rows: 0, state: 'rejected' },
        { time: '12월 13일 23:58', page: 0, pages: 0, rows: 7, state: 'constructor' },
      ],
    }));
    await until('the list', async () => (await list()).rows.length === 4);
    assert.deepEqual(await list(), {
      empty: null,
      rows: [
        ['22:14', '2/3', '12개', '대기 중'],
        ['22:13', '1/3', '15개', '전송됨'],
        ['12월 13일 23:59', '4', '0개', '거절됨'],
        ['12월 13일 23:58', '—', '7개', '대기 중'],
      ],
      colours: [colours.caution, colours.primary, colours.error, colours.caution],
    });

    // The same list again leaves the table alone; a page accepted rewrites it.
    await page.evaluate(() => {
      window.mutations = 0;
      new MutationObserver((r) => { window.mutations += r.length; })
        .observe(document.getElementById('sent'), { subtree: true, childList: true, characterData: true });
    });
    await settle(host, 2);
    assert.equal(await page.evaluate(() => window.mutations), 0);
    host.setState(status({ sent: [{ time: '22:14', page: 2, pages: 3, rows: 12, state: 'accepted' }] }));
    await until('the accepted page', async () => (await list()).rows.length === 1);
    assert.deepEqual((await list()).rows, [['22:14', '2/3', '12개', '전송됨']]);
    await page.close();
  });

  test('tabs: one view at a time, by click or arrow keys; the status view is first', async () => {
    const { page, host } = await open();
    host.setState(status());
    await settle(host);
    const shown = () => page.evaluate(() => ['status', 'sent', 'settings'].filter((n) => !document.getElementById(`view-${n}`).hidden)
      .concat(['status', 'sent', 'settings'].filter((n) => document.getElementById(`tab-${n}`).getAttribute('aria-selected') === 'true')));
    assert.deepEqual(await shown(), ['status', 'status']);
    await page.click('#tab-settings');
    assert.deepEqual(await shown(), ['settings', 'settings']);
    await page.keyboard.press('ArrowRight');
    assert.deepEqual(await shown(), ['status', 'status']);
    await page.keyboard.press('ArrowLeft');
    assert.deepEqual(await shown(), ['settings', 'settings']);
    // A poll keeps the view the player chose.
    await settle(host, 2);
    assert.deepEqual(await shown(), ['settings', 'settings']);
    await page.click('#pick-folder');
    await until('the folder command', () => host.commands.length === 1);
    assert.deepEqual(host.commands, ['pickFolder']);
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
