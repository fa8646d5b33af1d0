// The viewer, the selection tray and the slideshow as a user meets them, in a browser tab
// against the real program in serve mode, over a generated library: photos with capture
// dates and a camera, a portrait photo stored sideways with EXIF orientation 6, an H.264
// clip the browser plays as it is and an MPEG-2 clip it plays through the playback copy
// that real ffmpeg makes. Checked in Japanese and English:
// - a double-click opens the viewer with the photo at full size and upright;
// - the arrow keys, the wheel and the filmstrip move through the library in grid order;
// - both clips play (currentTime advances);
// - the information panel shows the camera rows and a histogram;
// - star, rating and tag from the tray and the viewer show at once and survive a reload
//   and a rescan;
// - the slideshow runs, fetches the next photo ahead, pauses, loops and stops on Escape;
//   a folder of clips has no photos to show.
// Screenshots of the viewer (photo, clip, information panel), the tray and the slideshow
// go to build/test-artifacts/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { promisify } from 'node:util';
import { join } from 'node:path';
import { eventually, repo, requireFromUi, serve, shellCall, stop, tempDir, browserProfile } from '../support/program.mjs';
import { listenEvents } from '../support/events.mjs';
import { artifactPath, completeSetup, openOptions, saveOptions } from './harness.mjs';

const { chromium } = requireFromUi('playwright-core');
const run = promisify(execFile);

// Four landscape photos a minute apart, then the portrait one; the clips in a folder of their own.
const PHOTOS = ['p1.jpg', 'p2.jpg', 'p3.jpg', 'p4.jpg'];
const PORTRAIT = 'portrait.jpg';
const CLIPS = { h264: 'clip-h264.mp4', mpeg2: 'clip-mpeg2.mkv' };
const ITEMS = PHOTOS.length + 1 + 2;

async function makeLibrary(root) {
	const trip = join(root, 'trip');
	const clips = join(root, 'clips');
	mkdirSync(trip, { recursive: true });
	mkdirSync(clips, { recursive: true });
	for (const [i, name] of PHOTOS.entries()) {
		await run('convert', ['-size', '640x480', `gradient:hsl(${i * 80},80%,60%)-hsl(${i * 80 + 40},80%,30%)`, join(trip, name)]);
		await run('exiftool', ['-q', '-overwrite_original', `-DateTimeOriginal=2023:06:15 10:0${i}:00`, '-Make=Kestil', '-Model=TestCam 7', join(trip, name)]);
	}
	// Stored 640 x 480 with the left half red and the right half blue; orientation 6 turns it a
	// quarter clockwise for display: 480 x 640, red on top, blue below.
	await run('convert', ['-size', '320x480', 'xc:#e01010', '-size', '320x480', 'xc:#1010e0', '+append', join(trip, PORTRAIT)]);
	await run('exiftool', ['-q', '-overwrite_original', '-Orientation#=6', '-DateTimeOriginal=2023:06:15 10:09:00', join(trip, PORTRAIT)]);
	const clip = (codec, name, extra) =>
		run('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25:duration=4', '-c:v', codec, ...extra, '-metadata', 'creation_time=2022-01-01T09:00:00Z', '-y', join(clips, name)]);
	await clip('libx264', CLIPS.h264, ['-pix_fmt', 'yuv420p']);
	await clip('mpeg2video', CLIPS.mpeg2, ['-q:v', '4']);
}

test('the viewer, the selection tray and the slideshow', { timeout: 300000 }, async (t) => {
	mkdirSync(join(repo, 'target'), { recursive: true });
	const work = mkdtempSync(join(repo, 'target', 'browser-viewer-'));
	const profile = browserProfile();
	t.after(() => {
		rmSync(work, { recursive: true, force: true });
	});
	const media = join(work, 'media');
	const root = join(media, 'photos');
	await makeLibrary(root);
	mkdirSync(join(work, 'lib'));

	const server = serve({
		env: {
			ORMELA_TEST_ROOT: work,
			ORMELA_LIB_DIR: join(work, 'lib'),
			ORMELA_TEST_MEDIA_ROOT: media
		}
	});
	t.after(() => stop(server));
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
		args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--autoplay-policy=no-user-gesture-required',
			'--disable-background-networking', '--disable-component-update', '--disable-sync']
	});
	t.after(() => context.close());
	const page = context.pages()[0] ?? (await context.newPage());
	const pageErrors = [];
	page.on('pageerror', (e) => pageErrors.push(String(e)));
	const items = async () => Number(await page.locator('.grid-area').getAttribute('data-items'));
	const viewerEl = page.locator('.viewer');
	const viewedId = async () => Number(await viewerEl.getAttribute('data-id'));

	await completeSetup(origin, token);
	await page.goto(`${origin}/?token=${token}`);
	await page.locator('[data-startup="ready"]').waitFor({ timeout: 60000 });
	assert.equal((await shellCall(origin, token, 'POST', '/__test/folder-answers', { answers: [root] })).status, 200);
	await page.locator('.empty-library button').click();
	// A clip is listed once its thumbnail exists.
	await eventually(async () => (await items()) === ITEMS, 'every photo and clip in the grid', 120000);

	// The grid's order, as the user sees it.
	const gridOrder = async () =>
		page.locator('img.thumb').evaluateAll((imgs) => imgs.sort((a, b) => a.dataset.pos - b.dataset.pos).map((i) => Number(i.dataset.id)));
	const order = await gridOrder();
	assert.equal(order.length, ITEMS);
	const names = new Map();
	for (const id of order) names.set(id, (await invoke('media_info', { id })).filename);
	const idOf = (name) => [...names].find(([, n]) => n === name)[0];
	const thumb = (name) => page.locator(`img.thumb[data-id="${idOf(name)}"]`);

	const setLocale = async (locale) => {
		if ((await page.locator('.shell').getAttribute('data-locale')) === locale) return;
		await openOptions(page);
		await page.locator('#locale-select').selectOption(locale);
		await saveOptions(page);
		await eventually(async () => (await page.locator('.shell').getAttribute('data-locale')) === locale, `locale ${locale}`);
	};

	// The colour at fractions (x, y) of an element as drawn on the screen.
	const colourAt = async (locator, points) => {
		const png = (await locator.screenshot()).toString('base64');
		return page.evaluate(
			async ({ png, points }) => {
				const img = new Image();
				img.src = `data:image/png;base64,${png}`;
				await img.decode();
				const c = document.createElement('canvas');
				c.width = img.width;
				c.height = img.height;
				const ctx = c.getContext('2d');
				ctx.drawImage(img, 0, 0);
				return points.map(([x, y]) => [...ctx.getImageData(Math.floor(x * (img.width - 1)), Math.floor(y * (img.height - 1)), 1, 1).data.slice(0, 3)]);
			},
			{ png, points }
		);
	};

	const openViewerOn = async (name) => {
		await thumb(name).dblclick();
		await viewerEl.waitFor();
		await eventually(async () => (await viewedId()) === idOf(name), `the viewer shows ${name}`);
	};
	const closeViewer = async () => {
		await page.keyboard.press('Escape');
		await viewerEl.waitFor({ state: 'detached' });
	};
	const fullShown = () => page.locator('.viewer img.full.shown').waitFor({ timeout: 30000 });

	await t.test('a double-click opens the photo at full size and upright', async () => {
		await openViewerOn(PHOTOS[0]);
		await fullShown();
		const full = page.locator('.viewer img.full');
		const bound = Number(await full.getAttribute('data-max'));
		assert.equal(bound, Math.ceil(1280 * 1));
		assert.equal(await full.evaluate((img) => [img.naturalWidth, img.naturalHeight].join('x')), '640x480');
		assert.match(await page.locator('.viewer .position').textContent(), new RegExp(`^${order.indexOf(idOf(PHOTOS[0])) + 1} / ${ITEMS}$`));
		// The portrait photo: taller than wide, red at the top and blue below.
		for (let i = 0; i < ITEMS && (await viewedId()) !== idOf(PORTRAIT); i++) await page.keyboard.press('ArrowRight');
		await fullShown();
		const box = await page.locator('.viewer .frame').boundingBox();
		assert.ok(box.height > box.width * 1.2, `a portrait frame: ${box.width} x ${box.height}`);
		const [top, bottom] = await colourAt(page.locator('.viewer .frame'), [[0.5, 0.15], [0.5, 0.85]]);
		assert.ok(top[0] > 150 && top[2] < 100, `red on top: ${top}`);
		assert.ok(bottom[2] > 150 && bottom[0] < 100, `blue below: ${bottom}`);
		await closeViewer();
	});

	await t.test('keys, the wheel and the filmstrip move through the library in grid order', async () => {
		// Enter on the selected item opens it as a double-click does.
		await thumb(names.get(order[2])).click();
		await page.keyboard.press('Enter');
		await viewerEl.waitFor();
		assert.equal(await viewedId(), order[2]);
		await closeViewer();
		await openViewerOn(names.get(order[0]));
		await page.keyboard.press('ArrowRight');
		assert.equal(await viewedId(), order[1]);
		await page.keyboard.press('PageDown');
		assert.equal(await viewedId(), order[2]);
		await page.keyboard.press('ArrowLeft');
		assert.equal(await viewedId(), order[1]);
		await page.keyboard.press('End');
		assert.equal(await viewedId(), order[ITEMS - 1]);
		await page.keyboard.press('Home');
		assert.equal(await viewedId(), order[0]);
		const stage = page.locator('.viewer .stage');
		const s = await stage.boundingBox();
		await page.mouse.move(s.x + s.width / 2, s.y + 40);
		await page.mouse.wheel(0, 120);
		await eventually(async () => (await viewedId()) === order[1], 'the wheel moved on');
		await page.mouse.wheel(0, 120);
		assert.equal(await viewedId(), order[1], 'a second wheel step within 320 ms is ignored');
		await page.waitForTimeout(350);
		await page.mouse.wheel(0, -120);
		await eventually(async () => (await viewedId()) === order[0], 'the wheel moved back');
		await page.locator(`.filmstrip .item[data-pos="3"]`).click();
		assert.equal(await viewedId(), order[3]);
		// Ctrl+R turns the item in the viewer at once; Ctrl+Shift+R turns it back.
		await fullShown();
		const frame = page.locator('.viewer .frame');
		const wide = await frame.boundingBox();
		await page.keyboard.press('Control+r');
		await eventually(async () => (await frame.getAttribute('style')).includes('rotate(90deg)'), 'the frame turned');
		const turned = await frame.boundingBox();
		assert.ok(wide.width > wide.height && turned.height > turned.width, `turned: ${JSON.stringify([wide, turned])}`);
		await page.keyboard.press('Control+Shift+R');
		await eventually(async () => (await frame.getAttribute('style')).includes('rotate(0deg)'), 'turned back');
		await closeViewer();
	});

	await t.test('both clips play, the MPEG-2 one through its playback copy', async () => {
		for (const [clip, state] of [[CLIPS.h264, 'native'], [CLIPS.mpeg2, 'proxy']]) {
			await openViewerOn(clip);
			await eventually(async () => (await viewerEl.getAttribute('data-video-state')) === state, `${clip} prepared as ${state}`, 60000);
			const video = page.locator('.viewer video');
			await video.waitFor();
			const first = await eventually(
				async () => video.evaluate((v) => (!v.paused && v.currentTime > 0.2 ? v.currentTime : 0)),
				`${clip} playing`,
				30000
			);
			await eventually(async () => (await video.evaluate((v) => v.currentTime)) > first + 0.3, `${clip} time advancing`, 20000);
			if (clip === CLIPS.mpeg2) assert.equal(await page.locator('.viewer .note').count(), 0);
			await closeViewer();
		}
	});

	// What the grid shows of an item: its stars.
	const gridStars = async (name) => {
		const id = idOf(name);
		return page.evaluate((id) => {
			const img = document.querySelector(`img.thumb[data-id="${id}"]`);
			const stars = [...document.querySelectorAll('.rating')].find((r) => {
				const a = r.getBoundingClientRect();
				const b = img.getBoundingClientRect();
				return a.left >= b.left - 1 && a.right <= b.right + 1 && a.top >= b.top - 1 && a.bottom <= b.bottom + 1;
			});
			return stars ? stars.textContent.length : 0;
		}, id);
	};
	const trayIn = (scope) => page.locator(`${scope} .selection-tray`);
	const filledStars = (scope) => trayIn(scope).locator('.star.filled').count();
	const chips = () => page.locator('.viewer .info-bar .chip.tag').evaluateAll((els) => els.map((e) => e.firstChild.textContent.trim()));

	for (const locale of ['ja', 'en']) {
		await t.test(`${locale}: the information panel shows the camera rows and a histogram`, async () => {
			await setLocale(locale);
			await openViewerOn(PHOTOS[1]);
			await fullShown();
			await page.screenshot({ path: artifactPath(`viewer-photo-${locale}.png`) });
			await page.keyboard.press('i');
			const rows = page.locator('.viewer .camera-rows');
			await eventually(async () => (await rows.count()) > 0 && (await rows.textContent()).includes('TestCam 7'), 'the camera rows');
			await page.locator('.viewer .histogram[data-ready="true"]').waitFor();
			assert.equal(await page.locator('.viewer .histogram path').count(), 3);
			await page.screenshot({ path: artifactPath(`viewer-info-${locale}.png`) });
			// Another item while it is open: its own rows.
			await page.keyboard.press('ArrowLeft');
			await page.locator('.viewer .histogram[data-ready="true"]').waitFor();
			await page.keyboard.press('KeyI');
			await page.locator('.viewer .info-panel').waitFor({ state: 'detached' });
			await page.locator('.viewer .selection-tray').screenshot({ path: artifactPath(`viewer-tray-${locale}.png`) });
			await closeViewer();
			await page.locator('footer.tray').screenshot({ path: artifactPath(`tray-${locale}.png`) });
		});

		await t.test(`${locale}: a clip in the viewer`, async () => {
			await openViewerOn(CLIPS.h264);
			await page.locator('.viewer video').waitFor();
			await eventually(async () => page.locator('.viewer video').evaluate((v) => v.currentTime > 0.5), 'playing');
			await page.screenshot({ path: artifactPath(`viewer-clip-${locale}.png`) });
			await closeViewer();
		});
	}

	await t.test('star, rating and tag from the tray and the viewer show at once', async () => {
		// The tray of the library view: one photo selected, three stars.
		await thumb(PHOTOS[2]).click();
		await trayIn('footer').locator('.star[data-rating="3"]').click();
		await eventually(async () => (await gridStars(PHOTOS[2])) === 3, 'three stars in the grid');
		assert.equal(await filledStars('footer'), 3);
		// The star button on a rated photo clears it (every selected item is starred).
		await trayIn('footer').locator('.star-button').click();
		await eventually(async () => (await gridStars(PHOTOS[2])) === 0, 'the star cleared');
		await trayIn('footer').locator('.star-button').click();
		await eventually(async () => (await gridStars(PHOTOS[2])) === 1, 'one star from the favourite button');
		// The keys of the rating control: End chooses five at once.
		await trayIn('footer').locator('.star[data-rating="1"]').focus();
		await page.keyboard.press('End');
		await eventually(async () => (await gridStars(PHOTOS[2])) === 5, 'five stars from End');
		assert.equal(await page.evaluate(() => document.activeElement.dataset.rating), '5');
		await trayIn('footer').locator('input[type="text"]').fill(' harbour ');
		await trayIn('footer').locator('input[type="text"]').press('Enter');
		await eventually(async () => (await page.locator('.statusbar').textContent()).includes('harbour'), 'the tag reported');
		await page.locator('footer.tray').screenshot({ path: artifactPath('tray-tagged-en.png') });

		// In the viewer: the tray acts on the selection that follows the viewer.
		await openViewerOn(PHOTOS[3]);
		assert.equal(await filledStars('.viewer'), 0);
		await trayIn('.viewer').locator('.star[data-rating="2"]').click();
		await eventually(async () => (await filledStars('.viewer')) === 2, 'two stars in the viewer tray');
		await trayIn('.viewer').locator('input[type="text"]').fill('lighthouse');
		await trayIn('.viewer').locator('button[type="submit"]').click();
		await eventually(async () => (await chips()).includes('lighthouse'), 'the chip in the viewer');
		// Escape in the tag box closes the viewer; the arrow keys there stay the box's.
		await trayIn('.viewer').locator('input[type="text"]').fill('x');
		await trayIn('.viewer').locator('input[type="text"]').press('ArrowLeft');
		assert.equal(await viewedId(), idOf(PHOTOS[3]));
		await trayIn('.viewer').locator('input[type="text"]').press('Escape');
		await viewerEl.waitFor({ state: 'detached' });
		assert.equal(await gridStars(PHOTOS[3]), 2);
		// Removing a chip in the viewer.
		await openViewerOn(PHOTOS[3]);
		await eventually(async () => (await chips()).includes('lighthouse'), 'the chip again');
		await page.locator('.viewer .info-bar .chip.tag .remove').first().click();
		await eventually(async () => (await chips()).length === 0, 'the chip removed');
		await trayIn('.viewer').locator('input[type="text"]').fill('lighthouse');
		await trayIn('.viewer').locator('input[type="text"]').press('Enter');
		await eventually(async () => (await chips()).includes('lighthouse'), 'the chip back');
		await closeViewer();
	});

	await t.test('the marks survive a reload and a rescan', async () => {
		const check = async (when) => {
			await eventually(async () => (await items()) === ITEMS, `the grid ${when}`);
			assert.equal(await gridStars(PHOTOS[2]), 5, when);
			assert.equal(await gridStars(PHOTOS[3]), 2, when);
			const tags = async (name) => (await invoke('media_info', { id: idOf(name) })).tags;
			assert.deepEqual(await tags(PHOTOS[2]), ['harbour'], when);
			assert.deepEqual(await tags(PHOTOS[3]), ['lighthouse'], when);
		};
		await page.reload();
		await page.locator('[data-startup="ready"]').waitFor({ timeout: 60000 });
		await check('after a reload');
		// The rescan has read every file again (and its sidecar) before the page loads again.
		const events = [];
		const listening = new AbortController();
		await listenEvents(origin, token, events, listening.signal);
		await invoke('apply_folder_manager', { settings: [{ path: root, policy: 'always' }], forceScan: true });
		await eventually(async () => events.some((e) => e.name === 'scan-progress' && e.payload.root === root && e.payload.finished), 'the rescan finished', 60000);
		listening.abort();
		assert.equal(events.find((e) => e.name === 'scan-progress' && e.payload.finished).payload.error, null);
		await page.reload();
		await page.locator('[data-startup="ready"]').waitFor({ timeout: 60000 });
		await check('after a rescan');
		await openViewerOn(PHOTOS[3]);
		await eventually(async () => (await chips()).includes('lighthouse'), 'the chip after the rescan');
		await closeViewer();
	});

	await t.test('a saved crop frames the photo in the viewer; the Image menu resets the edit', async () => {
		const id = idOf(PHOTOS[0]);
		await invoke('set_edit', { id, edit: { crop: [0, 0, 0.5, 1] }, history: { past: [{}], future: [] } });
		await page.reload();
		await page.locator('[data-startup="ready"]').waitFor({ timeout: 60000 });
		await eventually(async () => (await items()) === ITEMS, 'the grid');
		await openViewerOn(PHOTOS[0]);
		await fullShown();
		const box = await page.locator('.viewer .frame').boundingBox();
		// Half the width of a 640 x 480 photo: a 320 x 480 frame.
		assert.ok(Math.abs(box.width / box.height - 320 / 480) < 0.02, `the cropped frame: ${box.width} x ${box.height}`);
		await closeViewer();
		await page.locator('.menu-trigger[data-menu="image"]').click();
		await page.locator('.menu-popover [data-action="reset-edits"]').click();
		await page.locator('.reset-dialog').waitFor();
		await page.screenshot({ path: artifactPath('reset-dialog-en.png') });
		await page.locator('.reset-dialog .confirm').click();
		await page.locator('.reset-dialog').waitFor({ state: 'detached' });
		await eventually(async () => (await page.locator('.statusbar').textContent()).includes('Reset edits on 1 photo'), 'the reset reported');
		// No crop left (the reply may hold an empty edit).
		assert.deepEqual((await invoke('media_info', { id })).edit ?? {}, {});
	});

	await t.test('the slideshow runs, fetches ahead, pauses, loops and stops on Escape', async () => {
		const { options } = await invoke('get_app_options');
		options.slideshow.interval_seconds = 1;
		options.slideshow.loop = true;
		await invoke('set_app_options', { options });
		await page.reload();
		await page.locator('[data-startup="ready"]').waitFor({ timeout: 60000 });
		await eventually(async () => (await items()) === ITEMS, 'the grid');
		const trip = order.filter((id) => names.get(id).endsWith('.jpg'));
		const prints = [];
		page.on('request', (r) => {
			const m = r.url().match(/\/print\/(\d+)\?/);
			if (m) prints.push(Number(m[1]));
		});
		const show = page.locator('.slideshow');
		const shown = async () => Number(await show.getAttribute('data-index'));
		for (const locale of ['ja', 'en']) {
			await setLocale(locale);
			await thumb(PHOTOS[0]).click();
			await page.locator('.menu-trigger[data-menu="view"]').click();
			await page.locator('.menu-popover [data-action="slideshow"]').click();
			await show.waitFor();
			assert.equal(await show.getAttribute('data-id'), String(trip[0]));
			await page.locator('.slideshow img.photo.shown').waitFor();
			// The next photo is fetched ahead and shown from that copy.
			await eventually(async () => (await show.getAttribute('data-preloaded')) === String(trip[1]), 'the next photo fetched ahead');
			assert.ok(prints.includes(trip[1]), `a print request for the next photo: ${prints}`);
			await page.waitForTimeout(300);
			await page.screenshot({ path: artifactPath(`slideshow-${locale}.png`) });
			// Space pauses: the show stays put.
			await page.keyboard.press('Space');
			assert.equal(await show.getAttribute('data-playing'), 'false');
			const at = await shown();
			await page.waitForTimeout(1600);
			assert.equal(await shown(), at);
			await page.keyboard.press('Space');
			await eventually(async () => (await shown()) !== at, 'moving on after play');
			if (locale === 'en') {
				// Around the whole folder and back to the first photo.
				await eventually(async () => (await shown()) === trip.length - 1, 'the last photo', 15000);
				await eventually(async () => (await shown()) === 0, 'looped to the first', 15000);
				const fromCopy = await page.locator('.slideshow img.photo').getAttribute('src');
				assert.match(fromCopy, /^blob:/, 'the looped first photo comes from the copy fetched ahead');
			}
			await page.keyboard.press('Escape');
			await show.waitFor({ state: 'detached' });
		}
		// A folder of clips only: a slideshow shows photos, so there is nothing to show, and it says so.
		await thumb(CLIPS.h264).click();
		await page.locator('.menu-trigger[data-menu="view"]').click();
		await page.locator('.menu-popover [data-action="slideshow"]').click();
		await eventually(async () => (await page.locator('.statusbar').textContent()).includes('No photos or videos to show'), 'nothing to show');
		assert.equal(await show.count(), 0);
	});

	await t.test('the item menu over the viewer removes the shown item and the viewer closes', async () => {
		await openViewerOn(PORTRAIT);
		await page.locator('.viewer .stage').click({ button: 'right' });
		const menu = page.locator('.context-menu');
		await menu.waitFor();
		await menu.locator('[data-action="remove"]').click();
		await page.locator('.remove-dialog').waitFor();
		await page.locator('.remove-dialog .confirm').click();
		await viewerEl.waitFor({ state: 'detached' });
		await eventually(async () => (await items()) === ITEMS - 1, 'the item left the grid');
	});

	assert.deepEqual(pageErrors, []);
	await context.close();
	const end = await stop(server);
	assert.equal(end.code, 0, `exit ${end.code} ${end.signal}\n${server.output.stderr}`);
});
