// The grid in a browser tab shows an edited photo through the rendered-edit cache: after set_edit
// the page asks for /thumb/e<id> (token in the path, as <img> must), and the tile shows the
// cropped, desaturated picture at the crop's aspect while an unedited photo keeps its thumbnail.
// A screenshot goes to build/test-artifacts/edited-grid.png.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { eventually, requireFromUi, serve, shellCall, stop, tempDir } from '../support/program.mjs';
import { artifactPath, completeSetup } from './harness.mjs';

const { chromium } = requireFromUi('playwright-core');

test('an edited photo shows its rendered edit in the grid', async (t) => {
	const work = tempDir('kestil-edited-grid-');
	// Undone last first: the browser, the program, then their folder.
	const cleanups = [() => rmSync(work, { recursive: true, force: true })];
	t.after(async () => {
		for (const undo of cleanups.reverse()) await undo();
	});
	const photos = join(work, 'photos');
	mkdirSync(photos, { recursive: true });
	// 400 x 300, the left half red; and an unedited green photo.
	execFileSync('convert', ['-size', '400x300', 'xc:red', '-fill', 'blue', '-draw', 'rectangle 200,0 399,299', join(photos, 'edited.jpg')]);
	execFileSync('convert', ['-size', '400x300', 'xc:green', join(photos, 'plain.jpg')]);

	const server = serve({ env: { ORMELA_LIB_DIR: join(work, 'lib') } });
	cleanups.push(() => stop(server));
	const { origin, token } = await server.ready;
	const call = async (name, args) => {
		const r = await shellCall(origin, token, 'POST', `/__invoke/${name}`, args);
		assert.equal(r.status, 200, `${name}: ${r.text}`);
		return r.json();
	};
	await call('add_folder', { path: photos });
	const ids = await eventually(async () => {
		const grid = await fetch(`${origin}/__invoke/grid`, { method: 'POST', headers: { 'X-Kestil-Token': token }, body: '{}' });
		const bytes = Buffer.from(await grid.arrayBuffer());
		const found = [];
		for (let at = Math.ceil((4 + bytes.readUInt32LE(0)) / 4) * 4; at + 12 <= bytes.length; at += 12) found.push(bytes.readUInt32LE(at));
		return found.length === 2 ? found : null;
	}, `two photos listed\n${server.output.stderr}`);
	const names = await Promise.all(ids.map(async (id) => [(await call('media_info', { id })).filename, id]));
	const id = Object.fromEntries(names);
	await call('set_edit', { id: id['edited.jpg'], edit: { crop: [0, 0, 0.5, 1], saturation: -1 } });

	const context = await chromium.launchPersistentContext(join(work, 'profile'), {
		executablePath: '/usr/bin/chromium',
		headless: true,
		viewport: { width: 900, height: 600 },
		args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking']
	});
	cleanups.push(() => context.close());
	const page = context.pages()[0] ?? (await context.newPage());
	const pageErrors = [];
	page.on('pageerror', (e) => pageErrors.push(String(e)));
	await completeSetup(origin, token);
	await page.goto(`${origin}/?token=${token}`);
	await page.locator('[data-startup="ready"]').waitFor({ timeout: 60000 });

	// Each tile's source, drawn size, natural size and the colour at its centre.
	const tile = (mediaId) => page.evaluate((wanted) => {
		const img = document.querySelector(`img.thumb[data-id="${wanted}"]`);
		if (!img || !img.complete || img.naturalWidth === 0) return null;
		const canvas = document.createElement('canvas');
		canvas.width = img.naturalWidth;
		canvas.height = img.naturalHeight;
		const g = canvas.getContext('2d');
		g.drawImage(img, 0, 0);
		const box = img.getBoundingClientRect();
		return {
			src: img.getAttribute('src'),
			natural: [img.naturalWidth, img.naturalHeight],
			box: [box.width, box.height],
			centre: [...g.getImageData(img.naturalWidth >> 1, img.naturalHeight >> 1, 1, 1).data].slice(0, 3)
		};
	}, mediaId);
	const edited = await eventually(() => tile(id['edited.jpg']), 'the edited tile loaded');
	const plain = await eventually(() => tile(id['plain.jpg']), 'the plain tile loaded');
	await page.screenshot({ path: artifactPath('edited-grid.png') });

	assert.equal(edited.src, `/t/${token}/thumb/e${id['edited.jpg']}`);
	assert.deepEqual(edited.natural, [171, 256], 'the crop keeps the left half');
	assert.ok(Math.abs(edited.box[0] / edited.box[1] - 2 / 3) < 0.02, `tile aspect ${edited.box}`);
	const [r, g, b] = edited.centre;
	assert.ok(Math.abs(r - g) < 10 && Math.abs(g - b) < 10, `grey: ${edited.centre}`);
	assert.equal(plain.src, `/t/${token}/thumb/${id['plain.jpg']}`);
	assert.ok(plain.centre[1] > 90 && plain.centre[0] < 40, `green: ${plain.centre}`);
	assert.deepEqual(pageErrors, []);
});
