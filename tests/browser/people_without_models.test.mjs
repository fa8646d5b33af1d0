// The People panel of a first start without the face models, in a browser tab against the real
// program in serve mode: the scan of a folder starts no face run (no face event, no error), the
// panel shows a calm line that says which two files are needed and where they go, and no error;
// the line follows a change of language. Only a run the user starts fails, in red, and its text
// too follows the language. Screenshots in Japanese and English go to build/test-artifacts/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { eventually, requireFromUi, serve, shellCall, stop, tempDir, browserProfile } from '../support/program.mjs';
import { listenEvents } from '../support/events.mjs';
import { artifactPath, completeSetup, openOptions, saveOptions } from './harness.mjs';

const { chromium } = requireFromUi('playwright-core');

const DETECTOR = 'face_detection_yunet_2023mar.onnx';
const RECOGNIZER = 'face_recognition_sface_2021dec.onnx';

test('the People panel without face models', { timeout: 300000 }, async (t) => {
	const work = tempDir('kestil-no-models-');
	const profile = browserProfile();
	const models = join(work, 'faces');
	mkdirSync(models);
	const photos = join(work, 'photos');
	mkdirSync(photos);
	for (let i = 0; i < 3; i++)
		execFileSync('convert', ['-size', '480x360', 'xc:rgb(128,128,128)', '-fill', 'rgb(255,160,0)', '-draw',
			`circle ${160 + i * 20},180 ${210 + i * 20},180`, join(photos, `p${i}.jpg`)]);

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
	const events = [];
	const stream = new AbortController();
	t.after(() => stream.abort());
	await listenEvents(origin, token, events, stream.signal);
	await completeSetup(origin, token);

	// A first folder: scanned, and no face run started by itself.
	await call('add_folder', { path: photos });
	await eventually(async () => events.some((e) => e.name === 'scan-progress' && e.payload.finished), 'the scan finished');
	await new Promise((r) => setTimeout(r, 2000));
	assert.deepEqual(events.filter((e) => e.name === 'face-progress'), [], 'no face run');
	const status = await call('face_status');
	assert.equal(status.available, false);
	assert.equal(status.error, null);
	assert.deepEqual(status.unavailable, { reason: 'models_missing', folder: models, files: [DETECTOR, RECOGNIZER], detail: null });

	const context = await chromium.launchPersistentContext(profile, {
		executablePath: '/usr/bin/chromium',
		headless: true,
		viewport: { width: 1280, height: 860 },
		args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
			'--disable-background-networking', '--disable-component-update', '--disable-sync']
	});
	t.after(() => context.close());
	t.after(() => {
		rmSync(work, { recursive: true, force: true });
	});
	const page = context.pages()[0] ?? (await context.newPage());
	const pageErrors = [];
	page.on('pageerror', (e) => pageErrors.push(String(e)));
	const panel = page.locator('section.people');
	const hint = panel.locator('.setup-hint');
	const error = panel.locator('.hint.error');
	const setLocale = async (locale) => {
		await openOptions(page);
		await page.locator('#locale-select').selectOption(locale);
		await saveOptions(page);
		await eventually(async () => (await page.locator('.shell').getAttribute('data-locale')) === locale, `locale ${locale}`);
	};

	await page.goto(`${origin}/?token=${token}`);
	await page.locator('[data-startup="ready"]').waitFor({ timeout: 60000 });

	await t.test('the first screen says calmly what faces need, without an error', async () => {
		await hint.waitFor();
		assert.equal(await hint.textContent(),
			`顔を探すには 2 つのモデルファイル ${DETECTOR} と ${RECOGNIZER} を ${models} に置きます（README の「Faces」を参照）。`);
		assert.equal(await error.count(), 0);
		assert.equal(await panel.locator('button.scan').isDisabled(), true);
		assert.equal(await panel.locator('button.scan').getAttribute('title'), '顔認識の準備が必要です');
		await page.screenshot({ path: artifactPath('people-no-models-ja.png') });
	});

	await t.test('the line follows a change of language', async () => {
		await setLocale('en');
		await eventually(async () => (await hint.textContent()) ===
			`Finding faces needs two model files, ${DETECTOR} and ${RECOGNIZER}, in ${models} (see "Faces" in the README).`, 'the English line');
		assert.equal(await error.count(), 0);
		await page.screenshot({ path: artifactPath('people-no-models-en.png') });
	});

	await t.test('a run the user starts fails in red, and its text follows the language too', async () => {
		await call('start_face_scan');
		const english = `Could not run face recognition: A required face recognition file is missing: ${join(models, DETECTOR)}`;
		await eventually(async () => (await error.count()) > 0 && (await error.textContent()) === english, 'the English error');
		await setLocale('ja');
		const japanese = `顔認識を実行できません: 顔認識用ファイルがありません: ${join(models, DETECTOR)}`;
		await eventually(async () => (await error.textContent()) === japanese, 'the error in Japanese');
		assert.ok((await hint.textContent())?.startsWith('顔を探すには'));
		await page.screenshot({ path: artifactPath('people-no-models-run-failed-ja.png') });
	});

	assert.deepEqual(pageErrors, []);
});
