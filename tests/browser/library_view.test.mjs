// The library view in a browser tab against the real program in serve mode, over a
// generated library: a few hundred small photos in folders of their own months and a few
// short videos, added through the page's "Add a folder" (the folder picker's answer is
// queued through the test routes). Checks: the start ends in startup_ready; the grid shows
// every item the grid command lists, with its thumbnail; far scrolls show the right items;
// the search box and a timeline month narrow the grid; Shift and Ctrl select; a file copied
// into the watched root appears without a reload. Screenshots of the grid in each skin go
// to build/test-artifacts/.
//
// Until the program scans (add_folder answers "not available in this build"), the rows of
// the same files are written into library.db directly so that the grid, the timeline and
// the selection still run against the real commands; the checks that need the scanner or
// the thumbnail service are then skipped with the reason.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, statSync, writeFileSync, rmSync } from 'node:fs';
import { promisify } from 'node:util';
import { join } from 'node:path';
import { eventually, repo, requireFromUi, serve, shellCall, stop, tempDir, browserProfile } from '../support/program.mjs';
import { artifactPath, completeSetup, openOptions, saveOptions } from './harness.mjs';

const { chromium } = requireFromUi('playwright-core');
const run = promisify(execFile);

// Six folders, one month each (two years, so the timeline has two year runs).
const FOLDERS = [
	{ name: 'alpine', month: '2023:06' },
	{ name: 'harbour', month: '2023:03' },
	{ name: 'orchard', month: '2023:01' },
	{ name: 'canyon', month: '2022:11' },
	{ name: 'meadow', month: '2022:08' },
	{ name: 'lagoon', month: '2022:05' }
];
const PER_FOLDER = 50;
// Short videos in a folder of their own, dated in the oldest folder's month and earlier in that
// day, so they add no month to the timeline and sort after every photo.
const CLIPS = 3;
const CLIP_DATE = '2022-05-15T09:00:00Z';
const SIZES = ['48x36', '36x48', '64x36', '40x40'];
const NOT_IN_BUILD = /is not available in this build/;

async function inBatches(items, size, work) {
	for (let i = 0; i < items.length; i += size) await Promise.all(items.slice(i, i + size).map(work));
}

// Distinct small JPEGs (a duplicate would be hidden from the grid) with capture dates.
async function makeLibrary(root) {
	const photos = [];
	for (const [f, folder] of FOLDERS.entries()) {
		const dir = join(root, folder.name);
		mkdirSync(dir, { recursive: true });
		for (let i = 0; i < PER_FOLDER; i++) {
			const hue = (f * 60 + i * 7) % 360;
			photos.push({ folder: folder.name, dir, file: `img-${String(i).padStart(3, '0')}.jpg`, size: SIZES[i % SIZES.length], colour: `hsl(${hue},70%,${30 + (i % 5) * 10}%)`, day: 1 + (i % 28) });
		}
	}
	await inBatches(photos, 16, (p) => run('convert', ['-size', p.size, `xc:${p.colour}`, '-fill', 'white', '-draw', `point ${p.day},${p.day}`, join(p.dir, p.file)]));
	for (const folder of FOLDERS) {
		await run('exiftool', ['-q', '-overwrite_original', `-DateTimeOriginal=${folder.month}:15 10:00:00`, join(root, folder.name)]);
	}
	const clips = join(root, 'clips');
	mkdirSync(clips, { recursive: true });
	for (let i = 0; i < CLIPS; i++) {
		await run('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `testsrc=size=64x48:rate=10:duration=1`, '-vf', `hue=h=${i * 90}`, '-pix_fmt', 'yuv420p', '-metadata', `creation_time=${CLIP_DATE}`, '-y', join(clips, `clip-${i}.mp4`)]);
	}
	return photos;
}

// Stand-in for the scan while the program cannot scan yet: the same photos as rows.
function seedLibrary(libraryDb, root, photos) {
	const rows = photos.map((p) => {
		const [w, h] = p.size.split('x').map(Number);
		const month = FOLDERS.find((f) => f.name === p.folder).month.split(':').map(Number);
		const takenAt = Date.UTC(month[0], month[1] - 1, 15, 10);
		return [join(root, p.folder), p.folder, p.file, statSync(join(p.dir, p.file)).size, w, h, takenAt, (p.day * 9000) & 0xffffff];
	});
	const script = [
		'import sqlite3, sys, json, time',
		'rows = json.load(sys.stdin)',
		'c = sqlite3.connect(sys.argv[1], timeout=30)',
		'for path, name, file, size, w, h, taken, color in rows:',
		'    c.execute("INSERT OR IGNORE INTO folder(path, name, sort_key) VALUES (?, ?, ?)", (path, name, path))',
		'    fid = c.execute("SELECT id FROM folder WHERE path = ?", (path,)).fetchone()[0]',
		'    c.execute("INSERT INTO media(folder_id, filename, kind, size, mtime, width, height, taken_at, color) VALUES (?, ?, 0, ?, ?, ?, ?, ?, ?)", (fid, file, size, int(time.time()), w, h, taken, color))',
		'c.commit()'
	].join('\n');
	execFileSync('python3', ['-c', script, libraryDb], { input: JSON.stringify(rows) });
}

// The grid reply as the page reads it: the ids in display order.
async function gridIds(origin, token, filter = {}) {
	const res = await fetch(`${origin}/__invoke/grid`, { method: 'POST', headers: { 'X-Kestil-Token': token, 'Content-Type': 'application/json' }, body: JSON.stringify({ filter }) });
	assert.equal(res.status, 200, await res.clone().text());
	const buffer = await res.arrayBuffer();
	const view = new DataView(buffer);
	const m = view.getUint32(0, true);
	const startAt = Math.ceil((4 + m) / 4) * 4;
	const ids = [];
	for (let o = startAt; o < buffer.byteLength; o += 12) ids.push(view.getUint32(o, true));
	return { ids, groups: JSON.parse(new TextDecoder().decode(new Uint8Array(buffer, 4, m))) };
}

test('the library view over a generated library', { timeout: 600000 }, async (t) => {
	// Test mode (for the test routes): its root lies in the checkout's target directory.
	mkdirSync(join(repo, 'target'), { recursive: true });
	const work = mkdtempSync(join(repo, 'target', 'browser-library-'));
	const profile = browserProfile();
	t.after(() => {
		rmSync(work, { recursive: true, force: true });
	});
	const root = join(work, 'photos');
	const photos = await makeLibrary(root);
	mkdirSync(join(work, 'lib'));

	const server = serve({
		env: {
			ORMELA_TEST_ROOT: work,
			ORMELA_LIB_DIR: join(work, 'lib'),
			ORMELA_TEST_MEDIA_ROOT: root
		}
	});
	t.after(() => stop(server));
	const { origin, token } = await server.ready;

	// A folder that does not exist: refused by a real add_folder, or "not available".
	const probe = await shellCall(origin, token, 'POST', '/__invoke/add_folder', { path: join(work, 'nowhere') });
	const canScan = !NOT_IN_BUILD.test(probe.text);
	const thumbProbe = await fetch(`${origin}/thumb/1`, { headers: { 'X-Kestil-Token': token } });
	const scanSkip = canScan ? false : 'add_folder is not available in this build yet';

	const context = await chromium.launchPersistentContext(profile, {
		executablePath: '/usr/bin/chromium',
		headless: true,
		viewport: { width: 1280, height: 820 },
		args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
			'--disable-background-networking', '--disable-component-update', '--disable-sync']
	});
	t.after(() => context.close());
	const page = context.pages()[0] ?? (await context.newPage());
	const pageErrors = [];
	page.on('pageerror', (e) => pageErrors.push(String(e)));
	const gridArea = page.locator('.grid-area');
	const items = async () => Number(await gridArea.getAttribute('data-items'));
	const selected = async () => Number(await gridArea.getAttribute('data-selected'));
	const scrollTo = (top) => page.evaluate(async (y) => {
		const s = document.querySelector('.scroller');
		s.scrollTop = y === 'end' ? s.scrollHeight : y;
		await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
		return s.scrollTop;
	}, top);
	// The images whose boxes meet the scroller's viewport: [position, id, loaded].
	const inView = () => page.evaluate(() => {
		const s = document.querySelector('.scroller').getBoundingClientRect();
		return [...document.querySelectorAll('.scroller img.thumb')]
			.filter((img) => {
				const r = img.getBoundingClientRect();
				return r.bottom > s.top && r.top < s.bottom;
			})
			.map((img) => [Number(img.dataset.pos), Number(img.dataset.id), img.complete && img.naturalWidth > 0 && img.dataset.failed === undefined])
			.sort((a, b) => a[0] - b[0]);
	});

	await completeSetup(origin, token);
	await page.goto(`${origin}/?token=${token}`);

	await t.test('the start sequence ends in startup_ready', async () => {
		await page.locator('[data-startup="ready"]').waitFor({ timeout: 60000 });
		const ops = (await shellCall(origin, token, 'GET', '/__test/window-calls')).json().map((c) => `${c.op} ${c.window}`);
		assert.ok(ops.includes('show main'), ops.join(', '));
		assert.equal(await items(), 0);
		await page.locator('.empty-library').waitFor();
	});

	if (canScan) {
		// The page's own "Add a folder": the picker's answer is queued, the scan fills the grid.
		assert.equal((await shellCall(origin, token, 'POST', '/__test/folder-answers', { answers: [root] })).status, 200);
		await page.locator('.empty-library button').click();
		// Photos are stored before videos: the scan has ended once the clips are in too.
		await eventually(async () => (await items()) >= photos.length + CLIPS, 'the scanned photos and clips in the grid', 120000);
	} else {
		seedLibrary(join(work, 'lib', 'library.db'), root, photos);
		await page.reload();
		await page.locator('[data-startup="ready"]').waitFor({ timeout: 60000 });
	}
	const all = await gridIds(origin, token);

	await t.test('the grid shows every listed item, under one header per folder', async () => {
		await eventually(async () => (await items()) === all.ids.length, `${all.ids.length} items shown`);
		assert.ok(all.ids.length >= photos.length, `${all.ids.length} listed of ${photos.length} photos`);
		assert.equal(Number(await gridArea.getAttribute('data-folders')), all.groups.length);
		const seen = new Map();
		const height = await page.evaluate(() => document.querySelector('.scroller').scrollHeight);
		for (let y = 0; ; y += 600) {
			await scrollTo(y);
			for (const [pos, id] of await inView()) seen.set(pos, id);
			if (y > height) break;
		}
		assert.equal(seen.size, all.ids.length);
		for (const [pos, id] of seen) assert.equal(id, all.ids[pos], `position ${pos}`);
		await scrollTo(0);
		const headers = await page.locator('.folder-header .header-name').allTextContents();
		assert.equal(headers[0], all.groups[0].name);
	});

	await t.test('every item shows its thumbnail', { skip: thumbProbe.status === 404 && !canScan ? 'the thumbnail service is not in this build yet' : false }, async () => {
		for (const y of [0, 2500, 'end']) {
			await scrollTo(y);
			await eventually(async () => (await inView()).every(([, , loaded]) => loaded), `thumbnails loaded at ${y}`, 60000);
		}
	});

	await t.test('scrolling far keeps the right items in view', async () => {
		const bottom = await scrollTo('end');
		const atEnd = await inView();
		assert.ok(atEnd.some(([pos]) => pos === all.ids.length - 1), `the last item in view at ${bottom}`);
		for (const [pos, id] of atEnd) assert.equal(id, all.ids[pos]);
		await scrollTo(Math.floor(bottom / 2));
		const middle = await inView();
		assert.ok(middle.length > 10, `${middle.length} items in view`);
		for (const [pos, id] of middle) assert.equal(id, all.ids[pos]);
		// The drawn items are one unbroken run of positions around the view, and only a few
		// viewports of them are in the document.
		const drawn = await page.locator('.scroller img.thumb').evaluateAll((els) => els.map((e) => Number(e.dataset.pos)).sort((a, b) => a - b));
		assert.equal(drawn[drawn.length - 1] - drawn[0] + 1, drawn.length);
		assert.ok(drawn[0] <= middle[0][0] && drawn[drawn.length - 1] >= middle[middle.length - 1][0]);
		assert.ok(drawn.length < all.ids.length / 2, `${drawn.length} drawn`);
		await scrollTo(0);
	});

	await t.test('the search box narrows the grid and All folders widens it again', async () => {
		await page.locator('.search-box').fill('harbour');
		await eventually(async () => (await items()) === PER_FOLDER, 'one folder left');
		assert.equal(Number(await gridArea.getAttribute('data-folders')), 1);
		await page.locator('.all-folders').click();
		await eventually(async () => (await items()) === all.ids.length, 'everything again');
		assert.equal(await page.locator('.search-box').inputValue(), '');
	});

	await t.test('a timeline month narrows the grid to that month', async () => {
		await page.locator('.timeline-toggle').click();
		const months = await page.locator('.timeline-month').count();
		assert.equal(months, FOLDERS.length);
		assert.deepEqual(await page.locator('.side h3.year').first().textContent().then((s) => s.replace(/\D/g, '')), '2023');
		await page.locator('.timeline-month[data-month="2022-11"]').click();
		await eventually(async () => (await items()) === PER_FOLDER, 'only November 2022');
		assert.ok(await page.locator('.timeline-month[data-month="2022-11"]').evaluate((el) => el.classList.contains('selected')));
		assert.equal(await page.locator('.folder-header .header-name').first().textContent(), 'canyon');
		await page.locator('.timeline-month[data-month="2022-11"]').click();
		await eventually(async () => (await items()) === all.ids.length, 'the period cleared');
	});

	await t.test('Shift and Ctrl select, and the keys move the selection', async () => {
		await scrollTo(0);
		const thumb = (pos) => page.locator(`img.thumb[data-pos="${pos}"]`);
		await thumb(0).click();
		await thumb(4).click({ modifiers: ['Shift'] });
		assert.equal(await selected(), 5);
		await thumb(2).click({ modifiers: ['Control'] });
		assert.equal(await selected(), 4);
		const selectedPositions = () => page.locator('img.thumb.selected').evaluateAll((els) => els.map((e) => Number(e.dataset.pos)).sort((a, b) => a - b));
		assert.deepEqual(await selectedPositions(), [0, 1, 3, 4]);
		await page.keyboard.press('ArrowRight');
		assert.deepEqual(await selectedPositions(), [3]);
		await page.keyboard.press('Shift+ArrowRight');
		assert.deepEqual(await selectedPositions(), [3, 4]);
		await page.keyboard.press('Control+a');
		assert.equal(await selected(), all.ids.length);
		await page.keyboard.press('Escape');
		assert.equal(await selected(), 0);
	});

	await t.test('a right-click opens the item menu for the selection', async () => {
		await scrollTo(0);
		const thumb = (pos) => page.locator(`img.thumb[data-pos="${pos}"]`);
		await thumb(0).click();
		await thumb(2).click({ modifiers: ['Shift'] });
		await thumb(1).click({ button: 'right' });
		const menu = page.locator('.context-menu');
		await menu.waitFor();
		assert.equal(await selected(), 3, 'the larger selection is kept');
		assert.match(await menu.locator('.heading').textContent(), /^img-\d{3}\.jpg$/);
		// Copying the path needs exactly one selected item.
		assert.equal(await menu.locator('[data-action="copy-path"]').isDisabled(), true);
		// The first enabled entry takes the focus: opening the item in the viewer.
		assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-action')), 'view');
		await page.keyboard.press('ArrowUp');
		assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-action')), 'properties');
		await page.keyboard.press('Escape');
		await menu.waitFor({ state: 'detached' });
		assert.equal(await selected(), 3);
		await page.keyboard.press('Escape');
		assert.equal(await selected(), 0);
	});

	await t.test('the grid in each skin and in the justified layout', async () => {
		await page.locator('img.thumb[data-pos="1"]').click();
		await page.locator('img.thumb[data-pos="3"]').click({ modifiers: ['Control'] });
		for (const skin of ['blue', 'green', 'dark']) {
			await openOptions(page);
			await page.locator('#skin-select').selectOption(skin);
			await saveOptions(page);
			await eventually(async () => (await page.evaluate(() => document.documentElement.dataset.skin)) === skin, `skin ${skin}`);
			await page.screenshot({ path: artifactPath(`library-grid-${skin}.png`) });
		}
		await page.locator('.layout-switch').click();
		await eventually(async () => (await gridArea.getAttribute('data-layout')) === 'justified', 'justified layout');
		await page.screenshot({ path: artifactPath('library-justified.png') });
		await page.locator('.layout-switch').click();
	});

	await t.test('a file copied into the watched root appears without a reload', { skip: scanSkip }, async () => {
		const before = await items();
		const extra = join(root, 'harbour', 'late-arrival.jpg');
		execFileSync('convert', ['-size', '50x30', 'xc:#123456', extra]);
		await eventually(async () => (await items()) === before + 1, 'the new file in the grid', 120000);
		const { ids } = await gridIds(origin, token, { text: 'late-arrival' });
		assert.equal(ids.length, 1);
		await page.locator('.search-box').fill('late-arrival');
		await page.locator(`img.thumb[data-id="${ids[0]}"]`).waitFor();
	});

	await t.test('a folder whose sidecar is damaged still shows its photos, and a notice names it', { skip: scanSkip }, async () => {
		await page.locator('.search-box').fill('');
		const before = await gridIds(origin, token);
		await eventually(async () => (await items()) === before.ids.length, 'the whole library shown again');
		const broken = join(root, 'broken-sidecar');
		mkdirSync(broken);
		writeFileSync(join(broken, '.ormela-vesk.json'), '{"files": {"damaged-1.jpg": {"rating": 3');
		execFileSync('convert', ['-size', '40x30', 'xc:#336699', join(broken, 'damaged-1.jpg')]);
		execFileSync('convert', ['-size', '30x40', 'xc:#996633', join(broken, 'damaged-2.jpg')]);
		await eventually(async () => (await items()) === before.ids.length + 2, 'the photos of the damaged folder in the grid', 120000);
		const notice = page.locator('.notice.scan-error');
		await eventually(async () => (await notice.count()) > 0 && (await notice.innerText()).includes(broken), `a notice naming ${broken}`, 60000);
		assert.match(await notice.innerText(), /サイドカー/);
		await page.screenshot({ path: artifactPath('scan-notice-damaged-sidecar-ja.png') });

		// In English, the next try of the import (a new file arrives) says so in English.
		await openOptions(page);
		await page.locator('#locale-select').selectOption('en');
		await saveOptions(page);
		await eventually(async () => (await page.evaluate(() => document.documentElement.lang)) === 'en', 'the page in English', 20000);
		execFileSync('convert', ['-size', '36x36', 'xc:#669933', join(broken, 'damaged-3.jpg')]);
		await eventually(async () => (await items()) === before.ids.length + 3, 'the third photo in the grid', 120000);
		await eventually(async () => (await notice.count()) > 0 && /Could not read the sidecar; .*broken-sidecar/.test(await notice.innerText()),
			'the notice in English', 60000);
		assert.match(await notice.innerText(), /Import failed/);
		await page.screenshot({ path: artifactPath('scan-notice-damaged-sidecar-en.png') });
		const { ids } = await gridIds(origin, token, { text: 'damaged' });
		assert.equal(ids.length, 3);
	});

	assert.deepEqual(pageErrors, []);
	await context.close();
	const end = await stop(server);
	assert.equal(end.code, 0, `exit ${end.code} ${end.signal}\n${server.output.stderr}`);
});
