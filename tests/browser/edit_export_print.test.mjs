// The edit panel, the export dialog and the print preview as a user meets them, in a browser
// tab against the real program in serve mode, over a generated library of three photos and
// an H.264 clip:
// - crop to 16:9 and straighten 5° show in the live preview and, once saved, in the grid;
// - auto fix and an effect apply; undo and redo restore the exact earlier edits, and a
//   reload keeps the history;
// - the live preview and the saved render agree (mean difference printed and bounded);
// - the export of the three photos and the clip into a chosen folder ends with the
//   completion status, and the files exist at the chosen size;
// - the print preview lays two photos out on A4 and calls the browser's print.
// Screenshots of each edit tab, the picture tools, the export dialog and the print preview
// go to build/test-artifacts/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { promisify } from 'node:util';
import { join } from 'node:path';
import { eventually, repo, requireFromUi, serve, shellCall, stop, tempDir, browserProfile } from '../support/program.mjs';
import { artifactPath, completeSetup, openOptions, saveOptions } from './harness.mjs';

const { chromium } = requireFromUi('playwright-core');
const run = promisify(execFile);

const PHOTOS = ['a.jpg', 'b.jpg', 'c.jpg'];
const CLIP = 'clip.mp4';

async function makeLibrary(root) {
	mkdirSync(root, { recursive: true });
	for (const [i, name] of PHOTOS.entries()) {
		// 1200 x 900 with shapes, so crops, turns and tone changes are visible.
		await run('convert', [
			'-size', '1200x900', `gradient:hsl(${i * 90 + 20},70%,65%)-hsl(${i * 90 + 60},70%,25%)`,
			'-fill', 'white', '-draw', 'rectangle 100,100 500,400',
			'-fill', '#c02020', '-draw', 'circle 850,600 850,750',
			join(root, name)
		]);
		await run('exiftool', ['-q', '-overwrite_original', `-DateTimeOriginal=2023:06:15 10:0${i}:00`, join(root, name)]);
	}
	await run('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25:duration=2', '-c:v', 'libx264', '-pix_fmt', 'yuv420p',
		'-metadata', 'creation_time=2023-06-15T10:05:00Z', '-y', join(root, CLIP)]);
}

test('edit panel, export and print', { timeout: 300000 }, async (t) => {
	mkdirSync(join(repo, 'target'), { recursive: true });
	const work = mkdtempSync(join(repo, 'target', 'browser-edit-'));
	const profile = browserProfile();
	// Undone last first: the browser, the program, then their folders.
	const cleanups = [
		() => {
			rmSync(work, { recursive: true, force: true });
		}
	];
	t.after(async () => {
		for (const undo of cleanups.reverse()) await undo();
	});
	const media = join(work, 'media');
	const root = join(media, 'photos');
	const out = join(media, 'out');
	await makeLibrary(root);
	mkdirSync(out, { recursive: true });
	mkdirSync(join(work, 'lib'));

	const server = serve({
		env: {
			ORMELA_TEST_ROOT: work,
			ORMELA_LIB_DIR: join(work, 'lib'),
			ORMELA_TEST_MEDIA_ROOT: media
		}
	});
	cleanups.push(() => stop(server));
	const { origin, token } = await server.ready;
	const invoke = async (name, args = {}) => {
		const r = await shellCall(origin, token, 'POST', `/__invoke/${name}`, args);
		assert.equal(r.status, 200, `${name}: ${r.text}`);
		return r.json();
	};

	const context = await chromium.launchPersistentContext(profile, {
		executablePath: '/usr/bin/chromium',
		headless: true,
		viewport: { width: 1280, height: 820 },
		args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync']
	});
	cleanups.push(() => context.close());
	const page = context.pages()[0] ?? (await context.newPage());
	const pageErrors = [];
	page.on('pageerror', (e) => pageErrors.push(String(e)));
	const shot = (name) => page.screenshot({ path: artifactPath(name) });

	await completeSetup(origin, token);
	await page.goto(`${origin}/?token=${token}`);
	await page.locator('[data-startup="ready"]').waitFor({ timeout: 60000 });
	assert.equal((await shellCall(origin, token, 'POST', '/__test/folder-answers', { answers: [root] })).status, 200);
	await page.locator('.empty-library button').click();
	const items = async () => Number(await page.locator('.grid-area').getAttribute('data-items'));
	await eventually(async () => (await items()) === 4, 'the photos and the clip in the grid', 120000);

	const order = await page.locator('img.thumb').evaluateAll((imgs) => imgs.sort((a, b) => a.dataset.pos - b.dataset.pos).map((i) => Number(i.dataset.id)));
	const names = new Map();
	for (const id of order) names.set((await invoke('media_info', { id })).filename, id);
	const idOf = (name) => names.get(name);
	const thumb = (name) => page.locator(`img.thumb[data-id="${idOf(name)}"]`);
	const storedEdit = async (name) => (await invoke('media_info', { id: idOf(name) })).edit ?? {};
	const viewerEl = page.locator('.viewer');
	const panel = page.locator('.viewer .tools');

	const setLocale = async (locale) => {
		if ((await page.locator('.shell').getAttribute('data-locale')) === locale) return;
		await openOptions(page);
		await page.locator('#locale-select').selectOption(locale);
		await saveOptions(page);
		await eventually(async () => (await page.locator('.shell').getAttribute('data-locale')) === locale, `locale ${locale}`);
	};
	const openViewerOn = async (name) => {
		await thumb(name).dblclick();
		await viewerEl.waitFor();
		await eventually(async () => Number(await viewerEl.getAttribute('data-id')) === idOf(name), `the viewer shows ${name}`);
		await page.locator('.viewer img.full.shown').waitFor({ timeout: 30000 });
		await eventually(async () => (await panel.getAttribute('inert')) === null, 'the edit panel is live');
	};
	const closeViewer = async () => {
		await page.keyboard.press('Escape');
		await viewerEl.waitFor({ state: 'detached' });
	};
	// A range input moved as a user drags it: input events, then the release's change.
	const slide = (locator, value, release = true) =>
		locator.evaluate(
			(input, { value, release }) => {
				input.value = String(value);
				input.dispatchEvent(new Event('input', { bubbles: true }));
				if (release) input.dispatchEvent(new Event('change', { bubbles: true }));
			},
			{ value, release }
		);
	const frameBox = () => page.locator('.viewer .frame').boundingBox();
	const sameEdit = async (name, want, what) =>
		eventually(async () => JSON.stringify(await storedEdit(name)) === JSON.stringify(want), `${what}: ${JSON.stringify(want)}`, 20000);

	await setLocale('en');
	const A = PHOTOS[0];

	await t.test('crop to 16:9 and straighten 5° show in the preview and the grid', async () => {
		await openViewerOn(A);
		await shot('edit-basic.png');
		await panel.locator('button.crop').click();
		await page.locator('.viewer .frame.cropping').waitFor();
		await panel.locator('select.aspect').selectOption('1.7777777777777777');
		const box = await frameBox();
		await page.mouse.move(box.x + box.width * 0.1, box.y + box.height * 0.1);
		await page.mouse.down();
		await page.mouse.move(box.x + box.width * 0.5, box.y + box.height * 0.5, { steps: 4 });
		await page.mouse.move(box.x + box.width * 0.9, box.y + box.height * 0.85, { steps: 4 });
		await page.mouse.up();
		await page.locator('.viewer .crop-box').waitFor();
		await shot('edit-crop.png');
		await panel.locator('button.apply').click();
		await eventually(async () => {
			const b = await frameBox();
			return Math.abs(b.width / b.height - 16 / 9) < 0.02;
		}, 'a 16:9 frame');
		const crop = await eventually(async () => (await storedEdit(A)).crop, 'the crop is saved');
		assert.ok(Math.abs(((crop[2] - crop[0]) * 1200) / ((crop[3] - crop[1]) * 900) - 16 / 9) < 0.01, `16:9 crop ${crop}`);

		await panel.locator('button.straighten').click();
		await page.locator('.viewer .grid-lines').waitFor();
		await slide(panel.locator('input.angle'), 5, false);
		assert.match(await page.locator('.viewer img.full').getAttribute('style'), /rotate\(5deg\)/);
		await shot('edit-straighten.png');
		await page.keyboard.press('Enter');
		await eventually(async () => (await storedEdit(A)).straighten === 5, 'straighten 5 saved');
		assert.deepEqual((await storedEdit(A)).crop, crop);

		await closeViewer();
		await eventually(async () => (await thumb(A).getAttribute('src'))?.includes(`/thumb/e${idOf(A)}`), 'the grid shows the rendered edit');
		await eventually(async () => {
			const size = await thumb(A).evaluate((img) => (img.complete ? [img.naturalWidth, img.naturalHeight] : null));
			return size && size[1] > 0 && Math.abs(size[0] / size[1] - 16 / 9) < 0.03;
		}, 'a 16:9 grid thumbnail');
	});

	await t.test('tuning, auto fix and an effect; undo and redo restore the exact edits; a reload keeps the history', async () => {
		await openViewerOn(A);
		const cropped = await storedEdit(A);
		await panel.locator('.tab[data-tab="tuning"]').click();
		await slide(panel.locator('[data-field="saturation"] input'), 0.6);
		await eventually(async () => (await storedEdit(A)).saturation === 0.6, 'saturation saved');
		const tuned = await storedEdit(A);
		await page.locator('.viewer .tone[style*="edit-tone"]').waitFor();
		await shot('edit-tuning.png');

		await panel.locator('.tab[data-tab="basic"]').click();
		await panel.locator('button.auto').click();
		await eventually(async () => JSON.stringify(await storedEdit(A)) !== JSON.stringify(tuned), 'auto fix saved');
		const auto = await storedEdit(A);
		assert.ok('contrast' in auto || 'color' in auto, `auto fix adds contrast or colour: ${JSON.stringify(auto)}`);

		await panel.locator('.tab[data-tab="effects"]').click();
		await eventually(async () => (await panel.locator('.card img').count()) === 8, 'eight effect previews', 30000);
		await shot('edit-effects.png');
		await panel.locator('.card[data-card="sepia"]').click();
		await eventually(async () => (await storedEdit(A)).effect === 'sepia', 'sepia saved');
		const sepia = await storedEdit(A);
		assert.equal(await panel.locator('.card[data-card="sepia"]').getAttribute('aria-pressed'), 'true');

		await panel.locator('button.undo').click();
		await sameEdit(A, auto, 'undo gives the auto fix back');
		await page.keyboard.press('Control+z');
		await sameEdit(A, tuned, 'a second undo gives the tuned edit back');
		await page.keyboard.press('Control+y');
		await sameEdit(A, auto, 'redo');
		await panel.locator('button.redo').click();
		await sameEdit(A, sepia, 'redo again');
		await panel.locator('button.undo').click();
		await sameEdit(A, auto, 'undo once more');

		await page.reload();
		await page.locator('[data-startup="ready"]').waitFor({ timeout: 60000 });
		await openViewerOn(A);
		await panel.locator('button.redo:not([disabled])').waitFor();
		await panel.locator('button.undo').click();
		await sameEdit(A, tuned, 'undo after a reload');
		await panel.locator('button.undo').click();
		await sameEdit(A, cropped, 'the crop and the angle alone');
		await panel.locator('button.redo').click();
		await panel.locator('button.redo').click();
		await panel.locator('button.redo').click();
		await sameEdit(A, sepia, 'everything redone');
		await closeViewer();
	});

	// Mean absolute difference (0..255) between the frame as drawn and /thumb/e<id>, both at 128 px wide.
	const previewDifference = async (name) => {
		await eventually(async () => (await page.locator('.viewer .tone[style*="edit-tone"]').count()) === 1, 'the tone filter applies');
		await page.waitForTimeout(500);
		const preview = (await page.locator('.viewer .frame').screenshot()).toString('base64');
		return page.evaluate(
			async ({ preview, url }) => {
				const load = async (src) => {
					const img = new Image();
					img.src = src;
					await img.decode();
					return img;
				};
				const pixels = (img, w, h) => {
					const c = document.createElement('canvas');
					c.width = w;
					c.height = h;
					const g = c.getContext('2d');
					g.drawImage(img, 0, 0, w, h);
					return g.getImageData(0, 0, w, h).data;
				};
				const a = await load(`data:image/png;base64,${preview}`);
				const b = await load(url);
				const w = 128;
				const h = Math.round((w * b.naturalHeight) / b.naturalWidth);
				const pa = pixels(a, w, h);
				const pb = pixels(b, w, h);
				let sum = 0;
				for (let i = 0; i < pa.length; i += 4) sum += Math.abs(pa[i] - pb[i]) + Math.abs(pa[i + 1] - pb[i + 1]) + Math.abs(pa[i + 2] - pb[i + 2]);
				return sum / ((pa.length / 4) * 3);
			},
			{ preview, url: `/t/${token}/thumb/e${idOf(name)}?v=${Date.now()}` }
		);
	};

	await t.test('the live preview agrees with the saved render', async () => {
		await openViewerOn(A);
		const effect = await previewDifference(A);
		console.log(`preview against the saved render (crop, 5°, saturation, auto fix, sepia): mean difference ${effect.toFixed(2)} of 255`);
		assert.ok(effect < 12, `mean difference ${effect}`);
		await closeViewer();
		// The tuning sliders with sharpen and glow, which the page draws with its own blurs.
		const C = PHOTOS[2];
		await invoke('set_edit', { id: idOf(C), edit: { fill: 0.4, shadows: 0.3, highlights: 0.2, temp: 0.3, glow: 0.3, sharpen: 0.5 }, history: { past: [], future: [] } });
		await openViewerOn(C);
		const tuned = await previewDifference(C);
		console.log(`preview against the saved render (fill, shadows, highlights, temperature, glow, sharpen): mean difference ${tuned.toFixed(2)} of 255`);
		assert.ok(tuned < 12, `mean difference ${tuned}`);
		await closeViewer();
	});

	await t.test('red eye, retouch and focus work on the photo', async () => {
		const B = PHOTOS[1];
		await openViewerOn(B);
		const box = await frameBox();
		// The frame shows 1200 × 900 px; the red disc is centred at (850, 600) with radius 150.
		const px = (x, y) => [box.x + (x / 1200) * box.width, box.y + (y / 900) * box.height];
		const redAt = async () => {
			const png = (await page.locator('.viewer .frame').screenshot()).toString('base64');
			return page.evaluate(async (png) => {
				const img = new Image();
				img.src = `data:image/png;base64,${png}`;
				await img.decode();
				const c = document.createElement('canvas');
				c.width = img.width;
				c.height = img.height;
				const g = c.getContext('2d');
				g.drawImage(img, 0, 0);
				return [...g.getImageData(Math.round((850 / 1200) * img.width), Math.round((600 / 900) * img.height), 1, 1).data].slice(0, 3);
			}, png);
		};
		const before = await redAt();
		assert.ok(before[0] > 150 && before[1] < 80, `red before: ${before}`);

		await panel.locator('button.redeye').click();
		await page.locator('.viewer .frame.cropping').waitFor();
		await page.mouse.move(...px(700, 450));
		await page.mouse.down();
		await page.mouse.move(...px(1000, 750), { steps: 5 });
		await page.mouse.up();
		await page.locator('.viewer .ellipse').waitFor();
		await eventually(async () => (await redAt())[0] < 100, 'the red is gone in the preview');
		await shot('edit-redeye.png');
		await panel.locator('button.apply').click();
		const eyes = await eventually(async () => (await storedEdit(B)).redeye, 'red eye saved');
		assert.equal(eyes.length, 1);
		assert.ok(Math.abs(eyes[0][0] - 850 / 1200) < 0.01 && Math.abs(eyes[0][1] - 600 / 900) < 0.01, `red-eye centre ${eyes[0]}`);

		await panel.locator('button.retouch').click();
		await page.mouse.move(...px(300, 700));
		await page.mouse.down();
		await page.mouse.move(...px(300, 250), { steps: 5 });
		await page.locator('.viewer .circle.src').first().waitFor();
		await shot('edit-retouch.png');
		await page.mouse.up();
		await eventually(async () => (await panel.locator('.count').textContent()).includes('1'), 'one retouch area');
		await page.keyboard.press('Enter');
		const patches = await eventually(async () => (await storedEdit(B)).retouch, 'retouch saved');
		assert.equal(patches.length, 1);
		assert.equal(patches[0][4], 0.02);

		await panel.locator('.tab[data-tab="effects"]').click();
		await panel.locator('.card[data-card="focus-grad"]').click();
		await panel.locator('.focus-panel[data-kind="grad"]').waitFor();
		await page.locator('.viewer .focus-line').waitFor();
		await page.locator('.viewer .focus-layer').waitFor();
		await shot('edit-focus.png');
		await panel.locator('button.apply').click();
		await eventually(async () => (await storedEdit(B)).focus?.kind === 'grad', 'focus saved');
		await closeViewer();
	});

	await t.test('the trim controls of a clip', async () => {
		await thumb(CLIP).dblclick();
		await viewerEl.waitFor();
		const video = page.locator('.viewer video');
		await eventually(async () => (await video.evaluate((v) => v.currentTime).catch(() => 0)) > 0.3, 'the clip plays', 60000);
		await video.evaluate((v) => {
			v.pause();
			v.currentTime = 1.23;
		});
		await page.locator('.viewer .trim-end').click();
		await eventually(async () => JSON.stringify((await storedEdit(CLIP)).trim) === '[0,1.2]', 'the trim [0, 1.2] saved');
		await page.locator('.viewer .trim .range').waitFor();
		assert.equal(await page.locator('.viewer .trim .range').textContent(), '0:00.0 〜 0:01.2');
		await shot('edit-trim.png');
		await closeViewer();
	});

	await t.test('export of three photos and a clip to a chosen folder', async () => {
		await page.locator('.grid-area').click({ position: { x: 5, y: 5 } }).catch(() => {});
		await thumb(A).click();
		await page.keyboard.press('Control+a');
		await eventually(async () => Number(await page.locator('.grid-area').getAttribute('data-selected')) === 4, 'all four selected');
		await setLocale('ja');
		await openViewerOn(PHOTOS[2]);
		await shot('edit-basic-ja.png');
		await closeViewer();
		await thumb(A).click();
		await page.keyboard.press('Control+a');
		await eventually(async () => Number(await page.locator('.grid-area').getAttribute('data-selected')) === 4, 'all four selected again');
		await page.locator('.tray button.export').click();
		await page.locator('.export-dialog').waitFor();
		await page.locator('.export-dialog select.size').selectOption('640');
		await page.locator('.export-dialog select.quality').selectOption('70');
		await shot('export-dialog-ja.png');
		assert.equal((await shellCall(origin, token, 'POST', '/__test/folder-answers', { answers: [out] })).status, 200);
		await page.locator('.export-dialog .choose-folder').click();
		await page.locator('.export-dialog').waitFor({ state: 'detached' });
		const status = await eventually(async () => {
			const text = await page.locator('.statusbar').textContent();
			return text.includes('書き出し完了') ? text : null;
		}, 'the completion status', 120000);
		assert.match(status, /成功 4 \/ 4 件、失敗 0 件/);
		assert.ok(status.includes(out), status);
		await shot('export-done-ja.png');
		const files = readdirSync(out).sort();
		assert.equal(files.length, 4, files.join(', '));
		for (const name of PHOTOS) {
			const file = files.find((f) => f.startsWith(name.replace('.jpg', '')) && /\.jpe?g$/i.test(f));
			assert.ok(file, `${name} exported: ${files}`);
			const { stdout } = await run('identify', ['-format', '%w %h', join(out, file)]);
			const [w, h] = stdout.split(' ').map(Number);
			assert.equal(Math.max(w, h), 640, `${file} is ${stdout}`);
		}
		assert.ok(files.some((f) => f.startsWith('clip')), `the clip exported: ${files}`);
		assert.ok(existsSync(join(root, A)), 'the original stays');
	});

	await t.test('print preview lays two photos out on A4 and prints', async () => {
		await thumb(PHOTOS[1]).click();
		await thumb(PHOTOS[2]).click({ modifiers: ['Control'] });
		await eventually(async () => Number(await page.locator('.grid-area').getAttribute('data-selected')) === 2, 'two selected');
		await page.evaluate(() => {
			window.__prints = 0;
			window.print = () => {
				window.__prints += 1;
				window.__printedSources = [...document.querySelectorAll('.print-preview .sheet img')].map((img) => img.getAttribute('src'));
				setTimeout(() => window.dispatchEvent(new Event('afterprint')), 50);
			};
		});
		await page.locator('.menu-trigger[data-menu="file"]').click();
		await page.locator('.menu-popover [data-action="print"]').click();
		const preview = page.locator('.print-preview');
		await preview.waitFor();
		await preview.locator('.sheet.current img').evaluate((img) => img.decode());
		assert.equal(await preview.locator('.summary').textContent(), '2枚 · 1 / 2ページ');
		const sheet = await preview.locator('.sheet.current').boundingBox();
		assert.ok(Math.abs(sheet.width / sheet.height - 21 / 29.7) < 0.01, `A4 portrait sheet ${sheet.width} x ${sheet.height}`);
		// The first configured size, 5 × 8 cm, at 150 dpi; then 10 × 15 cm.
		assert.match(await preview.locator('.sheet.current img').getAttribute('src'), /\/print\/\d+\?target=472&mode=preview&preview=1&full=0&l8=0&v=\d+-[a-z0-9]+$/);
		await preview.locator('.sheet.current select.photo-size').selectOption({ label: '10 × 15 cm' });
		await eventually(async () => (await preview.locator('.sheet.current img').getAttribute('src')).includes('target=886&'), 'a 10 × 15 cm photo asks for 886 px');
		await preview.locator('.sheet.current img').evaluate((img) => img.decode());
		assert.match(await page.evaluate(() => document.querySelector('style[data-print-preview]')?.textContent ?? ''), /size: A4 portrait; margin: 0/);
		await shot('print-preview-ja.png');
		await preview.locator('button.next').click();
		await preview.locator('.sheet[data-page="1"].current img').waitFor();
		await preview.locator('button.print').click();
		await eventually(() => page.evaluate(() => window.__prints === 1), 'the print dialog opened');
		const printed = await page.evaluate(() => window.__printedSources);
		assert.equal(printed.length, 2);
		for (const s of printed) assert.match(s, /mode=print&preview=0/);
		await eventually(async () => (await preview.getAttribute('data-printing')) === 'false', 'printing ended');
		await eventually(async () => (await preview.locator('.sheet img').count()) === 1, 'only the current sheet keeps an image');
		await page.keyboard.press('Escape');
		await preview.waitFor({ state: 'detached' });
	});

	assert.deepEqual(pageErrors, []);
});
