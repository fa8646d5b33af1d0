// Duplicate review and removal from the page, in a browser tab against the real program in
// serve mode, with a temporary home whose Trash is a test folder, over a generated library with
// copies (one photo three times, one twice, three unique files):
// - the review view finds the two groups, marks their keepers, ticks every extra, and moves
//   them to the Trash after a confirmation: each file in the Trash with its info file, its
//   library row gone, the keepers untouched; an item whose content changed since the review
//   stays, ticked, with its failure shown;
// - the remove dialog, from the Delete key and from the item menu, excludes one file (it stays
//   on disk, marked in its folder's sidecar) and moves another to the Trash.
// Screenshots of the review view, its confirmation and the remove dialog in Japanese and
// English go to build/test-artifacts/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { promisify } from 'node:util';
import { dirname, join } from 'node:path';
import { eventually, repo, requireFromUi, serve, stop, tempDir, browserProfile } from '../support/program.mjs';
import { artifactPath, completeSetup, openOptions, saveOptions } from './harness.mjs';

const { chromium } = requireFromUi('playwright-core');
const run = promisify(execFile);

async function makeLibrary(root) {
	for (const d of ['a', 'b', 'c']) mkdirSync(join(root, d), { recursive: true });
	const photo = (path, colour, size = '64x48') => run('convert', ['-size', size, `xc:${colour}`, join(root, path)]);
	await photo('a/red.jpg', 'red');
	await photo('a/blue.png', 'blue', '48x64');
	await photo('a/green.jpg', 'green');
	await photo('b/odd.jpg', 'orange', '48x64');
	await photo('c/keep.jpg', 'purple');
	copyFileSync(join(root, 'a/red.jpg'), join(root, 'b/red copy.jpg'));
	copyFileSync(join(root, 'a/red.jpg'), join(root, 'c/red again.jpg'));
	copyFileSync(join(root, 'a/blue.png'), join(root, 'b/blue.png'));
}

function query(libraryDb, sql) {
	const script = ['import sqlite3, sys, json', 'c = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)', 'print(json.dumps(c.execute(sys.argv[2]).fetchall()))'].join('\n');
	return JSON.parse(execFileSync('python3', ['-c', script, libraryDb, sql], { encoding: 'utf8' }));
}

// Flips one byte in the middle of the file and puts its modification time back: the same file,
// size and time, other content.
function changeContentKeepingTime(path) {
	const script = [
		'import os, sys',
		'p = sys.argv[1]; st = os.stat(p)',
		'with open(p, "r+b") as f:',
		'    f.seek(st.st_size // 2); b = f.read(1); f.seek(st.st_size // 2); f.write(bytes([b[0] ^ 0xff]))',
		'os.utime(p, ns=(st.st_atime_ns, st.st_mtime_ns))'
	].join('\n');
	execFileSync('python3', ['-c', script, path]);
}

test('duplicate review and removal from the page', { timeout: 300000 }, async (t) => {
	mkdirSync(join(repo, 'target'), { recursive: true });
	const work = mkdtempSync(join(repo, 'target', 'browser-removal-'));
	const profile = browserProfile();
	t.after(() => {
		rmSync(work, { recursive: true, force: true });
	});
	const media = join(work, 'media');
	const root = join(media, 'photos');
	const home = join(work, 'home');
	const trash = join(home, '.local/share/Trash');
	await makeLibrary(root);
	mkdirSync(join(work, 'lib'));
	mkdirSync(home);
	const libraryDb = join(work, 'lib', 'library.db');

	const server = serve({
		env: {
			ORMELA_TEST_ROOT: work,
			ORMELA_LIB_DIR: join(work, 'lib'),
			ORMELA_TEST_MEDIA_ROOT: media,
			HOME: home,
			XDG_DATA_HOME: join(home, '.local/share')
		}
	});
	t.after(() => stop(server));
	const { origin, token, invoke: command } = await server.ready;
	const invoke = async (name, args = {}) => (await command(name, args)).json();

	const context = await chromium.launchPersistentContext(profile, {
		executablePath: '/usr/bin/chromium',
		headless: true,
		viewport: { width: 1280, height: 820 },
		args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync']
	});
	t.after(() => context.close());
	const page = context.pages()[0] ?? (await context.newPage());
	const pageErrors = [];
	page.on('pageerror', (e) => pageErrors.push(String(e)));
	const status = async () => (await page.locator('.statusbar').textContent()).trim();
	const rowIds = () => query(libraryDb, 'SELECT m.id FROM media m ORDER BY m.id').map((r) => r[0]);
	const idOf = (rel) => query(libraryDb, `SELECT m.id FROM media m JOIN folder f ON f.id=m.folder_id WHERE f.path='${join(root, dirname(rel))}' AND m.filename='${rel.split('/').pop()}'`)[0]?.[0];
	const trashed = () => (existsSync(join(trash, 'files')) ? readdirSync(join(trash, 'files')).sort() : []);
	const setLocale = async (locale) => {
		if ((await page.locator('.shell').getAttribute('data-locale')) === locale) return;
		await openOptions(page);
		await page.locator('#locale-select').selectOption(locale);
		await saveOptions(page);
		await eventually(async () => (await page.locator('.shell').getAttribute('data-locale')) === locale, `locale ${locale}`);
	};
	const openReview = async () => {
		await page.locator('.menu-trigger[data-menu="image"]').click();
		await page.locator('.menu-popover [data-action="duplicate-review"]').click();
		await page.locator('[aria-labelledby="duplicate-review-title"]').waitFor();
	};
	const review = page.locator('[aria-labelledby="duplicate-review-title"]');

	await completeSetup(origin, token);
	await page.goto(`${origin}/?token=${token}`);
	await page.locator('[data-startup="ready"]').waitFor({ timeout: 60000 });
	await invoke('add_folder', { path: root });
	await eventually(() => rowIds().length === 8, 'the eight files in the library', 120000);
	// The copies the scan linked are not shown in the grid: five files are.
	await eventually(async () => Number(await page.locator('.grid-area').getAttribute('data-items')) === 5, 'five items in the grid', 60000);

	const keepers = {};
	await t.test('ja: the review finds both groups, marks their keepers and ticks every extra', async () => {
		await openReview();
		await review.locator('.start-panel button.primary').click();
		await review.locator('.list').waitFor({ timeout: 60000 });
		assert.equal(await review.locator('.group-heading').count(), 2);
		assert.equal(await review.locator('.keep-badge').count(), 2);
		const boxes = review.locator('.item input[type="checkbox"]');
		assert.equal(await boxes.count(), 3);
		for (const checked of await boxes.evaluateAll((els) => els.map((e) => e.checked))) assert.equal(checked, true);
		assert.match(await review.locator('.toolbar span').textContent(), /選択中の余剰 3 件 · 2\/2 グループ/);
		const groups = await invoke('duplicate_review_groups');
		for (const g of groups) keepers[g.items.find((i) => i.id === g.keep_id).path] = readFileSync(g.items.find((i) => i.id === g.keep_id).path);
		await page.screenshot({ path: artifactPath('duplicate-review-ja.png') });
	});

	let changed;
	await t.test('ja: trash after a confirmation; a file changed since the review stays with its failure', async () => {
		const groups = await invoke('duplicate_review_groups');
		const blue = groups.find((g) => g.items.some((i) => i.filename === 'blue.png'));
		changed = blue.items.find((i) => i.id !== blue.keep_id);
		changeContentKeepingTime(changed.path);
		const extras = groups.flatMap((g) => g.items.filter((i) => i.id !== g.keep_id));

		await review.locator('.toolbar button.primary').click();
		const box = await eventually(async () => {
			const b = await review.locator('.context-menu').boundingBox();
			return b && b.x + b.width <= 1280 - 8 ? b : null;
		}, 'the actions menu inside the window');
		assert.ok(box.y + box.height <= 820);
		await page.screenshot({ path: artifactPath('duplicate-review-menu-ja.png') });
		await review.locator('.context-menu [role="menuitem"]').nth(1).click();
		await review.locator('#duplicate-confirm-title').waitFor();
		assert.match(await review.locator('.confirm').textContent(), /余剰 3 件を 2 グループから処理し、各グループの代表 2 件を残します。/);
		await page.screenshot({ path: artifactPath('duplicate-review-confirm-ja.png') });
		await review.locator('.confirm button.danger').click();
		await review.locator('.item-failure').waitFor({ timeout: 60000 });

		const moved = extras.filter((i) => i.id !== changed.id);
		assert.deepEqual(trashed(), moved.map((i) => i.filename).sort());
		for (const i of moved) {
			const info = readFileSync(join(trash, 'info', `${i.filename}.trashinfo`), 'utf8');
			assert.match(info, /^\[Trash Info\]\nPath=.+\nDeletionDate=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\n$/);
			assert.ok(!existsSync(i.path), `${i.path} left its folder`);
		}
		assert.deepEqual(rowIds().sort(), [...Object.keys(keepers).map((p) => idOf(p.slice(root.length + 1))), changed.id, idOf('a/green.jpg'), idOf('b/odd.jpg'), idOf('c/keep.jpg')].sort());
		for (const [path, bytes] of Object.entries(keepers)) assert.deepEqual(readFileSync(path), bytes, `${path} untouched`);
		assert.ok(existsSync(changed.path));
		// The failed item keeps its row in the view, ticked, with the reason.
		assert.equal(await review.locator('.item').count(), 2);
		assert.equal(await review.locator(`.item[data-id="${changed.id}"] input`).isChecked(), true);
		assert.match(await review.locator('.item-failure').textContent(), /処理に失敗: ファイルまたは残す項目が変更されています。/);
		assert.match(await review.locator('.summary').textContent(), /一部の項目を処理できませんでした。/);
		// What went to the Trash, how much room it takes, and that it can be put back.
		const bytes = moved.reduce((sum, i) => sum + i.size, 0);
		assert.ok(bytes < 1024 * 1024, `${bytes} bytes`);
		assert.equal((await review.locator('.summary .outcome').textContent()).trim(),
			`${moved.length} 件のファイル（${Math.floor(bytes / 1024 + 0.5)} KB）をゴミ箱へ移動しました。ゴミ箱から元に戻せます。`);
		await page.screenshot({ path: artifactPath('duplicate-review-result-ja.png') });
		await review.locator('.footer button').last().click();
		await review.waitFor({ state: 'detached' });
		assert.deepEqual(pageErrors, []);
	});

	await t.test('en: the review view and its confirmation', async () => {
		await setLocale('en');
		await openReview();
		await review.locator('.list').waitFor();
		assert.match(await review.locator('.group-heading').first().textContent(), /^Group 1\/1 · 2 items$/);
		await page.screenshot({ path: artifactPath('duplicate-review-en.png') });
		await review.locator(`.item[data-id="${changed.id}"]`).click({ button: 'right' });
		await review.locator('.context-menu [role="menuitem"]').first().click();
		await review.locator('#duplicate-confirm-title').waitFor();
		assert.equal((await review.locator('#duplicate-confirm-title').textContent()).trim(), 'Exclude the selected duplicates from the library?');
		await page.screenshot({ path: artifactPath('duplicate-review-confirm-en.png') });
		await review.locator('.confirm button').first().click();
		await page.keyboard.press('Escape');
		await review.waitFor({ state: 'detached' });
	});

	const thumb = (rel) => page.locator(`img.thumb[data-id="${idOf(rel)}"]`);
	await t.test('ja: Delete excludes the selected item and keeps its file', async () => {
		await setLocale('ja');
		await thumb('a/green.jpg').click();
		await page.keyboard.press('Delete');
		const dialog = page.locator('.remove-dialog');
		await dialog.waitFor();
		assert.match(await dialog.locator('h2').textContent(), /選択した 1 件をライブラリから削除しますか？/);
		await page.screenshot({ path: artifactPath('remove-dialog-ja.png') });
		await dialog.locator('button.confirm').click();
		await dialog.waitFor({ state: 'detached' });
		await eventually(async () => (await status()).includes('1 件をライブラリから削除しました（元ファイルは残っています）。'), 'the exclusion reported');
		assert.equal(idOf('a/green.jpg'), undefined);
		assert.ok(existsSync(join(root, 'a/green.jpg')));
		assert.deepEqual(JSON.parse(readFileSync(join(root, 'a/.ormela-vesk.json'), 'utf8')).files['green.jpg'], { library_excluded: true });
	});

	await t.test('en: the item menu moves a file to the Trash after the dialog', async () => {
		await setLocale('en');
		await thumb('b/odd.jpg').click({ button: 'right' });
		await page.locator('.context-menu [data-action="trash"]').click();
		const dialog = page.locator('.remove-dialog');
		await dialog.waitFor();
		assert.equal(await dialog.locator('input[value="trash"]').isChecked(), true);
		assert.match(await dialog.locator('h2').textContent(), /Move 1 selected original file to the Trash\?/);
		await page.screenshot({ path: artifactPath('remove-dialog-en.png') });
		await dialog.locator('button.confirm').click();
		await dialog.waitFor({ state: 'detached' });
		await eventually(async () => (await status()).includes('Moved 1 original file to the Trash.'), 'the move reported');
		assert.ok(trashed().includes('odd.jpg'));
		assert.ok(existsSync(join(trash, 'info', 'odd.jpg.trashinfo')));
		assert.equal(idOf('b/odd.jpg'), undefined);
		assert.deepEqual(pageErrors, []);
	});
});
