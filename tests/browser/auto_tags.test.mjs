// Automatic tags and the visual search from the page, in a browser tab against the real program in
// serve mode, with a tiny model whose weights make plain-colour photos embed next to their colour
// words (prepared once, from a local folder, with Debian's interpreter):
// - the Automatic tags view prepares the model, its preparation panel (in the view and in the
//   page's notices) showing the stages, then finds suggestions for the selected photos: red photos
//   get "red", blue ones "blue";
// - accepting and rejecting suggestions sticks when the view is opened again;
// - the visual search finds the red photos first for "red" and opens a result in the viewer;
//   closing the viewer gives back the filter, the selection and the search box as they were.
// Screenshots of the panel and the view in Japanese and English go to build/test-artifacts/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { eventually, repo, requireFromUi, serve, stop, tempDir, browserProfile } from '../support/program.mjs';
import { artifactPath, completeSetup, openOptions, saveOptions } from './harness.mjs';

const { COLOURS, makeColourModel } = await import('../support/auto_tags/colour_model.mjs');
const { chromium } = requireFromUi('playwright-core');

const python = process.env.ORMELA_AUTO_TAG_PYTHON || '/usr/bin/python3';
const [RED, BLUE, GREEN] = COLOURS;
const PHOTOS = [
	['red-1.jpg', RED],
	['blue-1.jpg', BLUE],
	['red-2.jpg', RED],
	['green-1.jpg', GREEN],
	['red-3.jpg', RED],
	['blue-2.jpg', BLUE]
];

// A status of a download half-way, to show the panel's determinate bar (a local model folder is
// copied too quickly to see one).
const DOWNLOADING = {
	ready: false, preparing: true, running: false, queued: false, done: 0, total: 0, failed: 0, skipped: 0, not_image: 0,
	current_file: null, message: null, device: null, prepare_stage: 'model_download', prepare_done: 661000000,
	prepare_total: 1610612736, prepare_unit: 'bytes'
};

const launchBrowser = (profile) =>
	chromium.launchPersistentContext(profile, {
		executablePath: '/usr/bin/chromium',
		headless: true,
		viewport: { width: 1280, height: 860 },
		args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync']
	});

// The page's language, chosen in the options as a user would.
async function switchLocale(page, locale) {
	if ((await page.locator('.shell').getAttribute('data-locale')) === locale) return;
	await openOptions(page);
	await page.locator('#locale-select').selectOption(locale);
	await saveOptions(page);
	await eventually(async () => (await page.locator('.shell').getAttribute('data-locale')) === locale, `locale ${locale}`);
}

test('automatic tags and the visual search from the page', { timeout: 300000 }, async (t) => {
	mkdirSync(join(repo, 'target'), { recursive: true });
	const work = mkdtempSync(join(repo, 'target', 'browser-autotags-'));
	const profile = browserProfile();
	t.after(() => {
		rmSync(work, { recursive: true, force: true });
	});
	const model = join(work, 'model-source');
	makeColourModel(python, model);
	const root = join(work, 'media', 'photos');
	mkdirSync(root, { recursive: true });
	PHOTOS.forEach(([name, colour], i) => execFileSync('convert', ['-size', `${64 + 2 * i}x48`, `xc:rgb(${colour.rgb.join(',')})`, join(root, name)]));
	mkdirSync(join(work, 'lib'));

	const server = serve({
		env: {
			ORMELA_TEST_ROOT: work,
			ORMELA_LIB_DIR: join(work, 'lib'),
			ORMELA_TEST_MEDIA_ROOT: join(work, 'media'),
			ORMELA_AUTO_TAG_PYTHON: python,
			ORMELA_AUTO_TAG_MODEL_SOURCE: model,
			ORMELA_AUTO_TAG_MODEL_SHA256: undefined,
			ORMELA_AUTO_TAG_MODEL_SIZE: undefined,
			ORMELA_AUTO_TAG_MODEL_URL: undefined,
			ORMELA_AUTO_TAG_DEVICE: undefined,
			PIP_INDEX_URL: undefined, PIP_NO_INDEX: '1',
			OMP_NUM_THREADS: '1'
		}
	});
	t.after(() => stop(server));
	const { origin, token, invoke: command } = await server.ready;
	const invoke = async (name, args = {}) => {
		const reply = await command(name, args);
		assert.equal(reply.status, 200, `${name}: ${reply.text}`);
		return reply.json();
	};

	const context = await launchBrowser(profile);
	t.after(() => context.close());
	const page = context.pages()[0] ?? (await context.newPage());
	const pageErrors = [];
	page.on('pageerror', (e) => pageErrors.push(String(e)));

	const view = page.locator('[aria-labelledby="auto-tags-title"]');
	const notices = page.locator('.notices');
	const setLocale = (locale) => switchLocale(page, locale);
	const selectAll = async (count = PHOTOS.length) => {
		await page.locator('.menu-trigger[data-menu="edit"]').click();
		await page.locator('.menu-popover [data-action="select-all"]').click();
		await eventually(async () => Number(await page.locator('.grid-area').getAttribute('data-selected')) === count, 'all selected');
	};
	const openView = async () => {
		await page.locator('.menu-trigger[data-menu="image"]').click();
		await page.locator('.menu-popover [data-action="auto-tags"]').click();
		await view.waitFor();
	};
	// The tags the view lists, by file name: [concept label, status data] pairs.
	const listed = async () => {
		const out = {};
		for (const group of await view.locator('.photo-group').all()) {
			const name = (await group.locator('.name').textContent()).trim();
			out[name] = [];
			for (const c of await group.locator('.candidate').all())
				out[name].push([(await c.locator('.tag-info strong').textContent()).trim(), await c.getAttribute('data-status')]);
		}
		return out;
	};

	await completeSetup(origin, token);
	await page.goto(`${origin}/?token=${token}`);
	await page.locator('[data-startup="ready"]').waitFor({ timeout: 60000 });
	await invoke('add_folder', { path: root });
	await eventually(async () => Number(await page.locator('.grid-area').getAttribute('data-items')) === PHOTOS.length, 'the photos in the grid', 120000);

	await t.test('en: the view prepares the model, its panel showing the stages, and finds suggestions', async () => {
		await setLocale('en');
		await selectAll();
		await openView();
		assert.match(await view.locator('.count').textContent(), /Selected: 6 photos/);
		assert.equal((await view.locator('.model strong').first().textContent()).trim(), 'Prepare the model before the first scan');
		// What preparing will do with these settings: copy the model from the folder that was set.
		assert.equal((await view.locator('.model .plan').textContent()).trim(),
			`Preparing copies the model from ${model} and sets up its Python environment. Analysis stays on this computer.`);
		await view.locator('.model button.primary').click();

		// The panel replaces the model's buttons in the view and joins the page's notices.
		const stages = new Set();
		const panel = view.locator('.preparation-progress');
		await panel.waitFor({ timeout: 30000 });
		await page.screenshot({ path: artifactPath('auto-tags-preparing-en.png') });
		await eventually(async () => {
			const stage = await panel.getAttribute('data-stage').catch(() => null);
			if (stage) stages.add(stage);
			return (await view.locator('.model button.primary').count()) === 1;
		}, 'the preparation ends', 180000);
		assert.ok(stages.has('python_venv'), [...stages].join());
		assert.equal((await view.locator('.model strong').first().textContent()).trim(), 'The model is ready');
		assert.equal((await view.locator('.model .plan').textContent()).trim(), 'The model is prepared on this computer. Analysis stays on this computer.');
		assert.match(await view.locator('.model .device').textContent(), /Device: CPU/);
		const finished = notices.locator('.preparation-progress');
		assert.equal((await finished.locator('strong').textContent()).trim(), 'Automatic tagging is ready');
		assert.equal((await finished.locator('.detail').textContent()).trim(), 'You can now scan for suggestions.');
		await finished.screenshot({ path: artifactPath('auto-tags-panel-complete-en.png') });

		await view.locator('.model button.primary').click();
		await eventually(async () => (await view.locator('.photo-group').count()) === PHOTOS.length, 'suggestions for every photo', 120000);
		const tags = await listed();
		for (const [name, colour] of PHOTOS) assert.deepEqual(tags[name], [[colour.concept, 'suggested']], `${name}: ${JSON.stringify(tags)}`);
		// Progress is sent at most every 250 ms, so the line can trail the saved suggestions a moment.
		await eventually(async () => /6 \/ 6 photos/.test(await view.locator('.progress-line').textContent()), 'the progress line at 6 / 6', 30000);
		assert.match(await view.locator('.candidate-heading h3').textContent(), /6 suggestions/);
		await page.screenshot({ path: artifactPath('auto-tags-view-en.png') });
	});

	await t.test('ja: accepting and rejecting stick when the view opens again', async () => {
		await view.locator('.footer button.primary').click();
		await view.waitFor({ state: 'detached' });
		await setLocale('ja');
		await selectAll();
		await openView();
		await eventually(async () => (await view.locator('.photo-group').count()) === PHOTOS.length, 'the listed suggestions');
		// Labels follow the page's language.
		assert.equal((await view.locator('.photo-group', { hasText: 'red-1.jpg' }).locator('.tag-info strong').textContent()).trim(), '赤');
		await view.locator('.photo-group', { hasText: 'red-1.jpg' }).locator('button.accept').click();
		await eventually(async () => (await view.locator('.photo-group', { hasText: 'red-1.jpg' }).locator('.candidate').getAttribute('data-status')) === 'accepted', 'accepted');
		await view.locator('.photo-group', { hasText: 'blue-2.jpg' }).locator('button.reject').click();
		await eventually(async () => (await view.locator('.photo-group', { hasText: 'blue-2.jpg' }).count()) === 0, 'the rejected photo hidden');
		// The counts are asked for again after the review's write, so they may trail the list a moment.
		await eventually(async () => /未確認 4件 · 反映済み 1件/.test(await view.locator('.count').textContent()), 'the counts after accepting and rejecting');
		await page.screenshot({ path: artifactPath('auto-tags-view-ja.png') });
		await view.locator('.titlebar .close').click();

		await openView();
		await eventually(async () => (await view.locator('.photo-group').count()) === PHOTOS.length - 1, 'the list again');
		const tags = await listed();
		assert.deepEqual(tags['red-1.jpg'], [['赤', 'accepted']]);
		assert.equal(tags['blue-2.jpg'], undefined);
		await view.locator('.candidate-heading input[type="checkbox"]').check();
		await eventually(async () => (await listed())['blue-2.jpg']?.[0]?.[1] === 'rejected', 'the rejected tag shown on request');
		const ids = await invoke('photo_ids_under_roots', { paths: [root] });
		const statuses = (await invoke('list_auto_tags', { ids, locale: 'en' })).map((r) => r.status).sort();
		assert.deepEqual(statuses, ['accepted', 'rejected', 'suggested', 'suggested', 'suggested', 'suggested']);
		await page.keyboard.press('Escape');
		await view.waitFor({ state: 'detached' });
	});

	await t.test('ja: a suggested tag in the viewer opens the view for that photo; accepting there shows in the viewer at once', async () => {
		const ids = await invoke('photo_ids_under_roots', { paths: [root] });
		let id = -1;
		for (const i of ids) if ((await invoke('media_info', { id: i })).filename === 'red-2.jpg') id = i;
		await page.locator(`img.thumb[data-id="${id}"]`).dblclick();
		const viewer = page.locator('.viewer');
		await eventually(async () => Number(await viewer.getAttribute('data-id')) === id, 'the viewer on red-2.jpg');
		const chip = viewer.locator('.info-bar .chip.auto');
		await chip.locator('button.review').click();
		await view.waitFor();
		await eventually(async () => JSON.stringify(await listed()) === JSON.stringify({ 'red-2.jpg': [['赤', 'suggested']] }), 'the view for that photo alone');
		await view.locator('.photo-group', { hasText: 'red-2.jpg' }).locator('button.accept').click();
		await eventually(async () => (await view.locator('.candidate').getAttribute('data-status')) === 'accepted', 'accepted');
		await view.locator('.titlebar .close').click();
		await view.waitFor({ state: 'detached' });
		await eventually(async () => (await chip.count()) === 1 && !(await chip.getAttribute('class')).includes('suggested'), 'the chip accepted in the viewer');
		assert.equal((await chip.textContent()).replace('×', '').trim(), '赤');
		await page.keyboard.press('Escape');
		await viewer.waitFor({ state: 'detached' });
	});

	await t.test('the visual search finds the red photos first and opens one in the viewer; closing it gives the view back', async () => {
		// The user's view: photos only, two photos selected, the list scrolled as it is.
		const gridArea = page.locator('.grid-area');
		const search = page.locator('.bar input[type="search"]').first();
		const photoFilter = page.locator('.bar button[data-filter="photos_only"]');
		await photoFilter.click();
		await eventually(async () => (await photoFilter.getAttribute('aria-pressed')) === 'true', 'the photo filter on');
		const all = await page.locator('img.thumb').evaluateAll((imgs) => imgs.sort((a, b) => a.dataset.pos - b.dataset.pos).map((i) => Number(i.dataset.id)));
		await page.locator(`img.thumb[data-id="${all[0]}"]`).click();
		await page.locator(`img.thumb[data-id="${all[2]}"]`).click({ modifiers: ['Control'] });
		await eventually(async () => Number(await gridArea.getAttribute('data-selected')) === 2, 'two selected');
		const before = { items: await gridArea.getAttribute('data-items'), text: await search.inputValue() };

		await page.locator('.bar .semantic').click();
		const dialog = page.locator('[aria-labelledby="semantic-title"]');
		await dialog.waitFor();
		await dialog.locator('input[type="search"]').fill('red');
		await eventually(async () => !(await dialog.locator('button[type="submit"]').isDisabled()), 'the search offered');
		assert.equal(await dialog.locator('button.prepare').count(), 0, 'no preparation offered for a prepared model');
		await dialog.locator('button[type="submit"]').click();
		await eventually(async () => (await dialog.locator('.result').count()) === PHOTOS.length, 'the results', 60000);
		const names = await dialog.locator('.result .name').allTextContents();
		assert.deepEqual(new Set(names.slice(0, 3)), new Set(['red-1.jpg', 'red-2.jpg', 'red-3.jpg']), names.join());
		assert.match(await dialog.locator('.message').textContent(), /上位 6 件/);
		await page.screenshot({ path: artifactPath('semantic-search-ja.png') });
		const ids = await invoke('photo_ids_under_roots', { paths: [root] });
		let first = -1;
		for (const id of ids) if ((await invoke('media_info', { id })).filename === names[0]) first = id;
		await dialog.locator('.result').first().click();
		await dialog.waitFor({ state: 'detached' });
		const viewer = page.locator('.viewer');
		await viewer.waitFor();
		await eventually(async () => Number(await viewer.getAttribute('data-id')) === first, `the viewer on ${names[0]}`);
		await page.screenshot({ path: artifactPath('semantic-result-viewer-ja.png') });

		await page.keyboard.press('Escape');
		await viewer.waitFor({ state: 'detached' });
		await eventually(async () => (await search.inputValue()) === before.text, 'the search box as it was');
		await eventually(async () => (await gridArea.getAttribute('data-items')) === before.items, 'the grid as it was');
		assert.equal(await photoFilter.getAttribute('aria-pressed'), 'true', 'the photo filter still on');
		assert.equal(Number(await gridArea.getAttribute('data-selected')), 2);
		assert.deepEqual(
			await page.locator('img.thumb.selected').evaluateAll((imgs) => imgs.map((i) => Number(i.dataset.id)).sort((a, b) => a - b)),
			[all[0], all[2]].sort((a, b) => a - b)
		);
		await photoFilter.click();
		await eventually(async () => (await photoFilter.getAttribute('aria-pressed')) === 'false', 'the photo filter off');
	});

	await t.test('ja: the tray shows the automatic tags of the one selected photo and opens their review', async () => {
		await page.locator('.bar input[type="search"]').first().fill('');
		await eventually(async () => Number(await page.locator('.grid-area').getAttribute('data-items')) === PHOTOS.length, 'the whole grid again');
		const ids = await invoke('photo_ids_under_roots', { paths: [root] });
		let id = -1;
		for (const i of ids) if ((await invoke('media_info', { id: i })).filename === 'red-1.jpg') id = i;
		await page.locator(`img.thumb[data-id="${id}"]`).click();
		const group = page.locator('.tray .auto-tags');
		await group.waitFor();
		assert.equal((await group.getAttribute('aria-label')).trim(), 'タグの候補');
		assert.match(await group.textContent(), /赤/);
		await page.locator('.tray').screenshot({ path: artifactPath('auto-tags-tray-ja.png') });
		await group.locator('.auto-tag-review').click();
		await view.waitFor();
		await eventually(async () => JSON.stringify(Object.keys(await listed())) === JSON.stringify(['red-1.jpg']), 'the view for the selected photo');
		// The visual searches before left no line of theirs in the tagging view.
		assert.doesNotMatch(await view.textContent(), /意味検索/);
		assert.match(await view.locator('.progress-line').textContent(), /6 \/ 6/);
		// Rejecting it there reloads the tray's group: the rejected tag leaves it.
		await view.locator('.photo-group', { hasText: 'red-1.jpg' }).locator('.candidate button').last().click();
		await view.locator('.titlebar .close').click();
		await view.waitFor({ state: 'detached' });
		await eventually(async () => (await group.count()) === 0, 'the tray without the rejected tag');
		await setLocale('en');
		await selectAll();
		assert.match(await page.locator('.tray .auto-tags').textContent(), /Review automatic tag suggestions/);
		await page.locator('.tray').screenshot({ path: artifactPath('auto-tags-tray-en.png') });
		await setLocale('ja');
	});

	await t.test('ja: first-scan suggestions finish although a photo cannot be analysed', async () => {
		execFileSync('convert', ['-size', '40x30', 'xc:rgb(200,10,10)', join(root, 'odd.tif')]);
		await invoke('retry_setup_scans', { paths: [root] });
		await eventually(async () => Number(await page.locator('.grid-area').getAttribute('data-items')) === PHOTOS.length + 1, 'the TIFF listed', 60000);
		const { options } = await invoke('get_app_options');
		await invoke('set_app_options', { options: { ...options, auto_tag_pending_roots: [root] }, deferRescan: true });
		await page.reload();
		await page.locator('[data-startup="ready"]').waitFor({ timeout: 60000 });
		const notice = page.locator('.notice.first-scan');
		await eventually(async () => (await notice.getAttribute('data-title')) === 'page.setup.tagsFailed', 'the retry offer at start');
		await notice.locator('button.action').click();
		await eventually(async () => (await notice.getAttribute('data-title').catch(() => null)) === 'page.setup.tagsReady', 'the run finished', 120000);
		assert.equal((await notice.locator('button.action').textContent()).trim(), 'タグを確認');
		await eventually(async () => /1/.test(await notice.locator('.muted').textContent()), 'the summary counts the photo that failed');
		await notice.screenshot({ path: artifactPath('first-scan-tags-finished-ja.png') });
		assert.deepEqual((await invoke('get_app_options')).options.auto_tag_pending_roots, []);
		assert.deepEqual((await invoke('get_app_options')).options.auto_tag_review_roots, [root]);
		// The offer to review outlasts the page.
		await page.reload();
		await page.locator('[data-startup="ready"]').waitFor({ timeout: 60000 });
		await eventually(async () => (await notice.getAttribute('data-title').catch(() => null)) === 'page.setup.tagsReady', 'the review offered again after a reload');
		assert.equal((await notice.locator('button.action').textContent()).trim(), 'タグを確認');
		// The status text on the notice follows a change of language.
		await setLocale('en');
		await eventually(async () => /[A-Za-z]{4}/.test(await notice.locator('.muted').textContent()), 'the summary in English');
		await notice.screenshot({ path: artifactPath('first-scan-tags-finished-en.png') });
		await notice.locator('button.action').click();
		await view.waitFor();
		await page.keyboard.press('Escape');
		await view.waitFor({ state: 'detached' });
		// Suggestions are left: the offer stays until it is dismissed, and then it is gone for good.
		await new Promise((r) => setTimeout(r, 500));
		assert.equal(await notice.getAttribute('data-title'), 'page.setup.tagsReady');
		await notice.locator('button.dismiss').click();
		await eventually(async () => (await invoke('get_app_options')).options.auto_tag_review_roots.length === 0, 'the offer forgotten');
		await page.reload();
		await page.locator('[data-startup="ready"]').waitFor({ timeout: 60000 });
		await new Promise((r) => setTimeout(r, 1000));
		assert.equal(await notice.count(), 0, 'no offer after it was dismissed');
		await setLocale('ja');
	});

	await t.test('the panel in both languages: a download under way, and the finished preparation', async () => {
		// The notice of the finished preparation, until it is dismissed.
		const finished = notices.locator('.preparation-progress');
		assert.equal((await finished.locator('strong').textContent()).trim(), '自動タグの準備が完了しました');
		await finished.screenshot({ path: artifactPath('auto-tags-panel-complete-ja.png') });
		await finished.locator('button.dismiss').click();
		await finished.waitFor({ state: 'detached' });

		await page.route('**/__invoke/auto_tag_status', (route) => route.fulfill({ contentType: 'application/json; charset=utf-8', body: JSON.stringify(DOWNLOADING) }));
		for (const [locale, stage] of [['ja', 'モデルをダウンロード中 · 41% · 630.4 MB / 1.5 GB'], ['en', 'Downloading the model · 41% · 630.4 MB / 1.5 GB']]) {
			await setLocale(locale);
			const panel = notices.locator('.preparation-progress');
			await panel.waitFor();
			assert.equal((await panel.locator('.stage').textContent()).trim(), stage);
			assert.equal(await panel.locator('[role="progressbar"]').getAttribute('aria-valuetext'), '41%');
			await panel.screenshot({ path: artifactPath(`auto-tags-panel-download-${locale}.png`) });
			// The view shows the same panel in place of its model buttons.
			await selectAll(PHOTOS.length + 1);
			await openView();
			assert.equal((await view.locator('.preparation-progress .stage').textContent()).trim(), stage);
			await page.screenshot({ path: artifactPath(`auto-tags-view-preparing-${locale}.png`) });
			await page.keyboard.press('Escape');
			await view.waitFor({ state: 'detached' });
		}
		await page.unroute('**/__invoke/auto_tag_status');
		assert.deepEqual(pageErrors, []);
	});
});

// Without a model source the preparation fails; the view and the page's panel say why, how to give
// a source and which log holds the details, not that photos could not be checked; and the text
// follows a change of language.
test('a failed preparation says its cause and where its log is, in both languages', { timeout: 300000 }, async (t) => {
	mkdirSync(join(repo, 'target'), { recursive: true });
	const work = mkdtempSync(join(repo, 'target', 'browser-autotags-fail-'));
	const profile = browserProfile();
	const root = join(work, 'media', 'photos');
	mkdirSync(root, { recursive: true });
	execFileSync('convert', ['-size', '64x48', 'xc:rgb(200,10,10)', join(root, 'red.jpg')]);
	mkdirSync(join(work, 'lib'));
	const server = serve({
		env: {
			ORMELA_TEST_ROOT: work, ORMELA_LIB_DIR: join(work, 'lib'), ORMELA_TEST_MEDIA_ROOT: join(work, 'media'),
			ORMELA_AUTO_TAG_PYTHON: python,
			ORMELA_AUTO_TAG_MODEL_SOURCE: undefined, ORMELA_AUTO_TAG_MODEL_SHA256: undefined, ORMELA_AUTO_TAG_MODEL_SIZE: undefined,
			ORMELA_AUTO_TAG_MODEL_URL: undefined, ORMELA_AUTO_TAG_DEVICE: undefined, PIP_INDEX_URL: undefined, PIP_NO_INDEX: '1',
			OMP_NUM_THREADS: '1'
		}
	});
	t.after(() => stop(server));
	const { origin, token } = await server.ready;
	const context = await launchBrowser(profile);
	// The browser and the program end before their folders go.
	t.after(async () => {
		await context.close();
		await stop(server);
		rmSync(work, { recursive: true, force: true });
	});
	const page = context.pages()[0] ?? (await context.newPage());
	const setLocale = (locale) => switchLocale(page, locale);
	await completeSetup(origin, token);
	await page.goto(`${origin}/?token=${token}`);
	await page.locator('[data-startup="ready"]').waitFor({ timeout: 60000 });
	const res = await fetch(`${origin}/__invoke/add_folder`, {
		method: 'POST',
		headers: { 'X-Kestil-Token': token, 'Content-Type': 'application/json' },
		body: JSON.stringify({ path: root })
	});
	assert.equal(res.status, 200);
	await eventually(async () => Number(await page.locator('.grid-area').getAttribute('data-items')) === 1, 'the photo in the grid', 120000);
	await setLocale('en');
	await page.locator('.menu-trigger[data-menu="edit"]').click();
	await page.locator('.menu-popover [data-action="select-all"]').click();
	await page.locator('.menu-trigger[data-menu="image"]').click();
	await page.locator('.menu-popover [data-action="auto-tags"]').click();
	const view = page.locator('[aria-labelledby="auto-tags-title"]');
	await view.waitFor();
	assert.equal((await view.locator('.model .plan').textContent()).trim(),
		'No model is installed and no source for it is set, so preparing will stop and say how to give one. Analysis stays on this computer.');
	await view.locator('.model button.primary').click();
	const message = view.locator('.status-message');
	await eventually(async () => /ORMELA_AUTO_TAG_MODEL_SOURCE/.test((await message.textContent().catch(() => '')) ?? ''), 'the failure shown', 180000);
	const log = join(work, 'lib', 'auto-tags', 'worker.log');
	const text = await message.textContent();
	assert.match(text, /^No model is installed and no source for it is set\./);
	assert.ok(text.includes(`Details are in the log: ${log}`), text);
	assert.equal(await view.locator('.progress-line').count(), 0, 'no photo count for a preparation');
	assert.doesNotMatch(await view.textContent(), /Some photos could not be checked/);
	assert.match(await view.locator('.progress strong').textContent(), /Automatic tagging setup failed/);
	await page.screenshot({ path: artifactPath('auto-tags-failed-en.png') });
	const panel = page.locator('.notices .preparation-progress');
	assert.ok((await panel.locator('.detail').textContent()).includes(log));

	await view.locator('.titlebar .close').click();
	await view.waitFor({ state: 'detached' });
	await setLocale('ja');
	await page.locator('.menu-trigger[data-menu="image"]').click();
	await page.locator('.menu-popover [data-action="auto-tags"]').click();
	await view.waitFor();
	await eventually(async () => /取得元も設定されていません/.test((await message.textContent().catch(() => '')) ?? ''), 'the failure in Japanese');
	assert.ok((await message.textContent()).includes(`詳細はログにあります: ${log}`));
	assert.ok((await panel.locator('.detail').textContent()).includes('取得元も設定されていません'));
	await page.screenshot({ path: artifactPath('auto-tags-failed-ja.png') });
});
