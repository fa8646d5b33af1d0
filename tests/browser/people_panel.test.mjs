// The People panel in a browser tab against the real program in serve mode, with the stand-in face
// models of tests/support/faces/make_face_models.py (a red disc is a face; its shade tells people
// apart) over a folder of painted photos of two people. Checks: the panel starts the face scan and
// shows its progress, lists the two people with their face crops, names one in the panel's own
// dialog (focus kept inside, Escape closes, focus returns, an over-long name refused in the dialog),
// reloads the people list once per change, moves a face to no person, ignores and restores a face,
// filters the grid by the named person, and follows a change of language without a reload.
// Screenshots of the panel and the dialog in Japanese and English go to build/test-artifacts/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { promisify } from 'node:util';
import { join } from 'node:path';
import { eventually, repo, requireFromUi, serve, shellCall, stop, tempDir, browserProfile } from '../support/program.mjs';
import { artifactPath, completeSetup, openOptions, saveOptions } from './harness.mjs';

const { chromium } = requireFromUi('playwright-core');
const run = promisify(execFile);

const PEOPLE = { ann: 'rgb(255,160,0)', bob: 'rgb(255,0,160)' };
const EACH = 12;

// Photos of one face each, placed by number so that none is a byte-identical copy of another.
async function makePhotos(root) {
	const jobs = [];
	for (const [name, colour] of Object.entries(PEOPLE)) {
		mkdirSync(join(root, name), { recursive: true });
		for (let i = 0; i < EACH; i++) {
			const x = 160 + i * 12;
			jobs.push(['-size', '480x360', 'xc:rgb(128,128,128)', '-fill', colour, '-draw', `circle ${x},180 ${x + 50},180`,
				'-quality', '95', join(root, name, `${name}-${String(i).padStart(2, '0')}.jpg`)]);
		}
	}
	for (let i = 0; i < jobs.length; i += 8) await Promise.all(jobs.slice(i, i + 8).map((args) => run('convert', args)));
}

test('the People panel over two painted people', { timeout: 600000 }, async (t) => {
	const work = tempDir('kestil-people-');
	const profile = browserProfile();
	const models = join(work, 'faces');
	execFileSync('/usr/bin/python3', [join(repo, 'tests/support/faces/make_face_models.py'), models]);
	const photos = join(work, 'photos');
	await makePhotos(photos);

	const server = serve({
		env: {
			ORMELA_LIB_DIR: join(work, 'lib'),
			ORMELA_FACE_ASSETS_DIR: models
		}
	});
	t.after(async () => {
		const end = await stop(server);
		assert.deepEqual(end, { code: 0, signal: null }, server.output.stderr);
	});
	const { origin, token } = await server.ready;
	const call = async (name, args = {}) => {
		const r = await shellCall(origin, token, 'POST', `/__invoke/${name}`, args);
		assert.equal(r.status, 200, `${name}: ${r.text}`);
		return r.json();
	};
	await completeSetup(origin, token);

	// The user has not asked for faces yet: the scan of the folder starts no face run by itself.
	await call('stop_face_scan');
	await call('add_folder', { path: photos });
	await eventually(async () => (await call('face_status')).total === 2 * EACH, 'the photos scanned', 120000);

	const context = await chromium.launchPersistentContext(profile, {
		executablePath: '/usr/bin/chromium',
		headless: true,
		viewport: { width: 1280, height: 860 },
		args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
			'--disable-background-networking', '--disable-component-update', '--disable-sync']
	});
	t.after(() => context.close());
	// Hooks run in the order they were added: the folders go once the program and the browser ended.
	t.after(() => {
		rmSync(work, { recursive: true, force: true });
	});
	const page = context.pages()[0] ?? (await context.newPage());
	const pageErrors = [];
	page.on('pageerror', (e) => pageErrors.push(String(e)));
	// The browser's own prompt must never open.
	const browserDialogs = [];
	page.on('dialog', (d) => (browserDialogs.push(d.message()), void d.dismiss()));
	// The page's calls, by command name.
	const invoked = [];
	page.on('request', (r) => {
		const m = new URL(r.url()).pathname.match(/^\/__invoke\/(.+)$/);
		if (m) invoked.push(m[1]);
	});
	const calls = (name) => invoked.filter((n) => n === name).length;
	const dialog = page.locator('.name-dialog');
	const focusedIn = (selector) => page.evaluate((sel) => !!document.activeElement?.closest(sel), selector);

	const panel = page.locator('section.people');
	const items = async () => Number(await page.locator('.grid-area').getAttribute('data-items'));
	const rows = () => panel.locator('.person-row');
	const tiles = () => panel.locator('.face-tile');

	await page.goto(`${origin}/?token=${token}`);
	await page.locator('[data-startup="ready"]').waitFor({ timeout: 60000 });
	await eventually(async () => (await items()) === 2 * EACH, 'the grid of every photo');

	await t.test('the panel starts the face scan and shows its progress', async () => {
		const scan = panel.locator('button.scan');
		await eventually(async () => !(await scan.isDisabled()), 'the scan button enabled once recognition is available');
		assert.equal(await scan.locator('.scan-label').textContent(), '顔を探す');
		assert.equal(await panel.locator('.empty-hint').first().textContent(), 'まだ人物はいません。「顔を探す」で写真の確認を始めます。');
		await scan.click();
		// Progress: the notice while the scan runs, or the pause label of the scan button.
		await page.locator('.notices .face-progress, section.people .scan-label:text("一時停止")').first().waitFor({ timeout: 30000 });
		if ((await page.locator('.notices .face-progress').count()) > 0) await page.screenshot({ path: artifactPath('people-progress-ja.png') });
		await eventually(async () => (await rows().count()) === 2 && (await page.locator('.notices .face-progress').count()) === 0,
			'two people and the scan ended', 120000);
		const status = await call('face_status');
		assert.equal(status.processed, 2 * EACH, JSON.stringify(status));
		assert.equal(status.detected, 2 * EACH);
	});

	await t.test('the two people are listed with their face crops', async () => {
		assert.equal(await panel.locator('.accordion .subheading-label').textContent(), '名前のない候補');
		const avatars = panel.locator('.person-row img.avatar');
		await eventually(async () => (await avatars.evaluateAll((els) => els.filter((e) => e.complete && e.naturalWidth > 0).length)) === 2,
			'both avatars loaded');
		const counts = await rows().locator('.count').allTextContents();
		assert.deepEqual(counts, [String(EACH), String(EACH)]);
		await page.screenshot({ path: artifactPath('people-panel-ja.png') });
	});

	let ann;
	await t.test('a candidate is named in the panel\'s dialog and becomes a named person', async () => {
		const people = await call('list_people');
		ann = people.find((p) => p.face_count === EACH && p.name === null);
		const opener = panel.locator(`.person-row[data-person="${ann.id}"] .name-button`);

		// Escape closes the dialog and gives the focus back to the button that opened it.
		await opener.click();
		await dialog.waitFor();
		assert.equal(await dialog.locator('h2').textContent(), 'この人物に名前を付ける');
		assert.ok(await focusedIn('.name-dialog input'), 'the name field has the focus');
		for (let i = 0; i < 4; i++) {
			await page.keyboard.press('Tab');
			assert.ok(await focusedIn('.name-dialog'), 'Tab stays in the dialog');
		}
		await page.keyboard.press('Escape');
		await dialog.waitFor({ state: 'detached' });
		assert.equal(await opener.evaluate((el) => el === document.activeElement), true, 'the focus is back on its button');

		// A name longer than naming accepts is refused in the dialog, which stays open.
		await opener.click();
		await dialog.locator('input').fill('長'.repeat(201));
		await dialog.locator('input').press('Enter');
		await dialog.locator('[role="alert"]').waitFor();
		assert.equal(await dialog.locator('[role="alert"]').textContent(),
			'名前を保存できませんでした: 名前が長すぎます。200 文字以内にしてください。');
		await page.screenshot({ path: artifactPath('people-name-dialog-ja.png') });

		// One change, one reload of the people list, though the change is heard twice (people-changed,
		// library-changed) and answered. Counted within half a second: the program's own sidecar write
		// may be heard as a later change of its own.
		await eventually(async () => invoked.length > 0 && calls('list_people') > 0, 'the first lists');
		await new Promise((r) => setTimeout(r, 500));
		const before = calls('list_people');
		await dialog.locator('input').fill('  Ann  ');
		await dialog.locator('button.confirm').click();
		await dialog.waitFor({ state: 'detached' });
		await new Promise((r) => setTimeout(r, 500));
		assert.equal(calls('list_people') - before, 1, `list_people calls after naming: ${invoked.slice(-8).join(', ')}`);
		await eventually(async () => (await panel.locator('.person-row .person-label').allTextContents()).includes('Ann'), 'Ann named');
		assert.equal(await panel.locator('p[role="status"]').textContent(), '名前を保存しました。写真ファイルには書き込みません。');
		assert.equal(await panel.locator('h3.subheading').textContent(), '名前のある人物');
		assert.equal(await rows().count(), 2);
		assert.deepEqual(browserDialogs, []);
	});

	await t.test('a named person filters the grid and opens their faces; again clears the filter', async () => {
		await panel.locator(`.person-row[data-person="${ann.id}"] button.person`).click();
		await eventually(async () => (await items()) === EACH, "only Ann's photos in the grid");
		assert.equal(await panel.locator(`.person-row[data-person="${ann.id}"] button.person`).getAttribute('aria-pressed'), 'true');
		await eventually(async () => (await tiles().count()) === EACH, "Ann's faces");
		assert.equal(await panel.locator('.faces-heading strong').textContent(), 'Ann');
		await eventually(async () => (await tiles().locator('img').evaluateAll((els) => els.filter((e) => e.complete && e.naturalWidth > 0).length)) === EACH,
			'the face crops loaded');
		await page.screenshot({ path: artifactPath('people-faces-ja.png') });
	});

	await t.test('a face is moved to no person and shows under unassigned', async () => {
		const first = tiles().first();
		const faceId = Number(await first.getAttribute('data-face'));
		await first.locator('select').selectOption('unassigned');
		await eventually(async () => (await tiles().count()) === EACH - 1, 'the face left Ann');
		await panel.locator('.browse-links button').nth(1).click();
		await eventually(async () => (await tiles().count()) === 1, 'one unassigned face');
		assert.equal(Number(await tiles().first().getAttribute('data-face')), faceId);
		// Back to Ann through the face's own choice.
		await tiles().first().locator('select').selectOption(String(ann.id));
		await eventually(async () => (await tiles().count()) === 0, 'no unassigned face left');
		assert.equal(await panel.locator('.empty-hint').last().textContent(), '確認する顔はありません。');
	});

	await t.test('a face is ignored and restored', async () => {
		await panel.locator('.browse-links button').first().click();
		await eventually(async () => (await tiles().count()) === 2 * EACH, 'all faces');
		const faceId = await tiles().first().getAttribute('data-face');
		await tiles().first().locator('button.ignore').click();
		await eventually(async () => (await tiles().count()) === 2 * EACH - 1, 'the ignored face hidden');
		await panel.locator('.ignored-toggle input').check();
		const ignored = panel.locator(`.face-tile[data-face="${faceId}"]`);
		await eventually(async () => (await ignored.getAttribute('class'))?.includes('ignored'), 'shown as ignored');
		assert.equal(await ignored.locator('.ignored-label').textContent(), '無視');
		await ignored.locator('button.ignore').click();
		await eventually(async () => !(await ignored.getAttribute('class'))?.includes('ignored'), 'restored');
		await panel.locator('.ignored-toggle input').uncheck();
		await eventually(async () => (await tiles().count()) === 2 * EACH, 'every face again');
	});

	await t.test('the panel in English, switched while it is shown', async () => {
		// A line the panel wrote in Japanese follows the switch (with the faces view closed, whose
		// reloads clear the line).
		await panel.locator('.faces-heading button').click();
		await panel.locator(`.person-row[data-person="${ann.id}"] button.rename`).click();
		await dialog.locator('input').press('Enter');
		await dialog.waitFor({ state: 'detached' });
		await eventually(async () => (await panel.locator('p[role="status"]').textContent()) === '名前を保存しました。写真ファイルには書き込みません。',
			'the saved note in Japanese');

		await openOptions(page);
		await page.locator('#locale-select').selectOption('en');
		await saveOptions(page);
		await eventually(async () => (await page.locator('.shell').getAttribute('data-locale')) === 'en', 'the English page');
		await eventually(async () => (await panel.locator('.panel-toggle').textContent())?.includes('People'), 'the English panel');
		assert.equal(await panel.locator('p[role="status"]').textContent(), 'Name saved. Photo files are never changed.');
		assert.equal(await panel.locator('button.scan .scan-label').textContent(), 'Find faces');
		assert.equal(await panel.locator('h3.subheading').textContent(), 'Named people');

		await panel.locator(`.person-row[data-person="${ann.id}"] button.rename`).click();
		assert.equal(await dialog.locator('h2').textContent(), 'Rename this person');
		assert.equal(await dialog.locator('input').inputValue(), 'Ann');
		assert.deepEqual(await dialog.locator('button').allTextContents(), ['Save', 'Cancel']);
		await dialog.locator('input').fill('A'.repeat(201));
		await dialog.locator('input').press('Enter');
		await dialog.locator('[role="alert"]').waitFor();
		assert.equal(await dialog.locator('[role="alert"]').textContent(),
			'Could not save the name: The name is too long. Use at most 200 characters.');
		await page.screenshot({ path: artifactPath('people-name-dialog-en.png') });
		await dialog.locator('button.cancel').click();
		await dialog.waitFor({ state: 'detached' });

		// Ann's photos are still the grid's filter; the faces view shows all faces.
		await panel.locator('.browse-links button').first().click();
		await eventually(async () => (await tiles().count()) > 0, 'faces shown');
		assert.equal(await panel.locator('.faces-heading strong').textContent(), 'All faces');
		await page.screenshot({ path: artifactPath('people-panel-en.png') });
		// The person filter is cleared by its own button.
		await panel.locator('button.clear').click();
		await eventually(async () => (await items()) === 2 * EACH, 'the whole library again');
		assert.deepEqual(browserDialogs, []);
		// A candidate's name is whole beside its button, also with a number of two digits and more.
		const cut = await panel.locator('.person-row .person-label').evaluateAll((els) =>
			els
				.map((e) => ((e.textContent = e.textContent.replace(/\d+$/, '1234')), e))
				.filter((e) => e.scrollWidth > e.clientWidth)
				.map((e) => e.textContent)
		);
		assert.deepEqual(cut, [], 'no name cut short');
		await panel.screenshot({ path: artifactPath('people-candidates-en.png') });
	});

	await t.test('photos that cannot be analysed are a count with their files on request, in the page language', async () => {
		// A HEIC that no decoder reads and a TIFF, which neither the face analysis nor the preview reads.
		writeFileSync(join(photos, 'broken.heic'), Buffer.concat([Buffer.from('\0\0\0\x18ftypheic\0\0\0\0mif1heic'), Buffer.alloc(64, 7)]));
		execFileSync('convert', ['-size', '64x48', 'xc:rgb(10,200,10)', join(photos, 'plain.tif')]);
		await call('retry_setup_scans', { paths: [photos] });
		await eventually(async () => (await items()) === 2 * EACH + 2, 'the two files in the grid', 120000);
		await call('start_face_scan');
		const line = panel.locator('.failed-count');
		await eventually(async () => (await line.count()) === 1 && (await call('face_status')).running === false, 'the count once the run ended', 120000);
		const status = await call('face_status');
		assert.equal(status.failed, 2, JSON.stringify(status));
		assert.equal(status.error, null);
		assert.equal(await panel.locator('.hint.error').count(), 0, 'no error banner');
		assert.equal((await line.locator('span').textContent()).trim(), '2 photos could not be analysed');
		await line.locator('button').click();
		const files = panel.locator('.failed-files li');
		await eventually(async () => (await files.count()) === 2, 'the two files listed');
		assert.deepEqual((await panel.locator('.failed-name').allTextContents()).sort(), ['broken.heic', 'plain.tif']);
		const reasons = await panel.locator('.failed-reason').allTextContents();
		for (const r of reasons) assert.match(r, /^original analysis failed: /);
		assert.equal(await line.locator('button').textContent(), 'Hide files');
		await page.screenshot({ path: artifactPath('people-failed-en.png') });

		// In Japanese the count and the reasons change language, the raw texts of libraries aside.
		await openOptions(page);
		await page.locator('#locale-select').selectOption('ja');
		await saveOptions(page);
		await eventually(async () => (await line.locator('span').textContent()).trim() === '2枚の写真を解析できませんでした', 'the count in Japanese');
		await eventually(async () => (await panel.locator('.failed-reason').allTextContents()).every((r) => r.startsWith('元の画像を解析できませんでした: ')),
			'the reasons in Japanese');
		await page.screenshot({ path: artifactPath('people-failed-ja.png') });

		// A page opened later shows the same calm count, no error.
		await page.reload();
		await page.locator('[data-startup="ready"]').waitFor({ timeout: 60000 });
		await eventually(async () => (await line.count()) === 1, 'the count after a reload');
		assert.equal(await panel.locator('.hint.error').count(), 0);
	});

	assert.deepEqual(pageErrors, []);
});
