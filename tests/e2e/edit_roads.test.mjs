// End to end through the loopback adapter: a photo of a real folder is edited with set_edit, and
// the running program serves its edited thumbnail (/thumb/e<id>) cropped and desaturated as the
// edit says, shows the edit in the media details and the grid, keeps it and its history when a
// sidecar written elsewhere is scanned back, proposes automatic fixes and effect previews, and
// clears it again with reset_photo_edits.
//
// Runs the real program: node --test tests/e2e/edit_roads.test.mjs after scripts/build.sh
// (KESTIL_BIN overrides the program, default build/kestil). Needs ImageMagick and python3.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { eventually, serve, stop } from '../support/program.mjs';

// One column of library.db's media rows by file name, read with Python's sqlite3 (read-only).
function mediaColumn(libraryDb, column) {
	const script = [
		'import sqlite3, sys, json',
		'c = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)',
		`print(json.dumps(dict((n, v) for n, v in c.execute("SELECT filename, ${column} FROM media"))))`
	].join('\n');
	try {
		return JSON.parse(execFileSync('python3', ['-c', script, libraryDb], { encoding: 'utf8' }));
	} catch {
		return {}; // not made yet
	}
}

// Width and height from a JPEG's first frame header.
function jpegSize(bytes) {
	for (let i = 2; i + 8 < bytes.length; ) {
		if (bytes[i] !== 0xff) return null;
		const marker = bytes[i + 1];
		if (marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker)) {
			return { height: bytes.readUInt16BE(i + 5), width: bytes.readUInt16BE(i + 7) };
		}
		i += 2 + bytes.readUInt16BE(i + 2);
	}
	return null;
}

// The colour of one pixel of a JPEG, decoded by ImageMagick.
function pixelAt(jpeg, x, y) {
	const rgb = execFileSync('convert', ['jpg:-', '-crop', `1x1+${x}+${y}`, '-depth', '8', 'rgb:-'], { input: jpeg });
	return [...rgb];
}

// The aspect of each record of a grid reply, by media id.
function gridAspects(bytes) {
	const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
	const out = {};
	for (let at = Math.ceil((4 + view.getUint32(0, true)) / 4) * 4; at + 12 <= bytes.length; at += 12) {
		out[view.getUint32(at, true)] = view.getFloat32(at + 4, true);
	}
	return out;
}

test('the running program saves, serves, keeps and resets a photo edit', async (t) => {
	const work = mkdtempSync(join(tmpdir(), 'kestil-e2e-edit-'));
	t.after(() => rmSync(work, { recursive: true, force: true }));
	const libDir = join(work, 'lib');
	const photos = join(work, 'photos');
	mkdirSync(photos, { recursive: true });
	// 400 x 300: the left half red, the right half blue.
	execFileSync('convert', ['-size', '400x300', 'xc:red', '-fill', 'blue', '-draw', 'rectangle 200,0 399,299',
		'-quality', '95', join(photos, 'pic.jpg')]);

	const app = serve({ env: { ORMELA_LIB_DIR: libDir } });
	const { output } = app;
	t.after(() => stop(app));
	const { origin, token } = await app.ready;
	const invoke = async (name, args) => {
		const res = await fetch(`${origin}/__invoke/${name}`, {
			method: 'POST',
			headers: { 'X-Kestil-Token': token, 'Content-Type': 'application/json' },
			body: JSON.stringify(args)
		});
		return { status: res.status, type: res.headers.get('content-type'), body: Buffer.from(await res.arrayBuffer()) };
	};
	const call = async (name, args) => {
		const res = await invoke(name, args);
		assert.equal(res.status, 200, `${name}: ${res.body}`);
		return JSON.parse(res.body.toString('utf8'));
	};
	// As the page's <img> asks: the token in the path, the protocol path percent-encoded.
	const picture = async (path) => {
		const res = await fetch(`${origin}/t/${token}/thumb/${encodeURIComponent(path)}`);
		return { status: res.status, type: res.headers.get('content-type'), body: Buffer.from(await res.arrayBuffer()) };
	};

	await call('add_folder', { path: photos });
	const libraryDb = join(libDir, 'library.db');
	const id = await eventually(() => mediaColumn(libraryDb, 'id')['pic.jpg'], `the media row\n${output.stderr}`);
	const plain = await eventually(async () => {
		const r = await picture(String(id));
		return r.status === 200 ? r : null;
	}, `the photo's thumbnail\n${output.stderr}`);
	assert.deepEqual(jpegSize(plain.body), { width: 256, height: 192 });
	assert.equal((await picture(`e${id}`)).status, 404, 'no edited thumbnail before an edit');

	// Crop to the red half and take the colour out.
	const edit = { crop: [0, 0, 0.5, 1], saturation: -1 };
	assert.deepEqual(await call('set_edit', { id, edit, history: { past: [{ fill: 0.2 }], future: [] } }), []);

	const edited = await picture(`e${id}`);
	assert.equal(edited.status, 200);
	assert.equal(edited.type, 'image/jpeg');
	assert.deepEqual(jpegSize(edited.body), { width: 171, height: 256 }, 'the crop keeps the left half');
	const [r, g, b] = pixelAt(edited.body, 85, 128);
	assert.ok(Math.abs(r - g) < 10 && Math.abs(g - b) < 10 && r > 55 && r < 100, `grey red: ${[r, g, b]}`);
	const [pr, , pb] = pixelAt((await picture(String(id))).body, 60, 96);
	assert.ok(pr > 200 && pb < 60, `the plain thumbnail keeps its colours: ${[pr, pb]}`);

	const info = await call('media_info', { id });
	assert.deepEqual(info.edit, { crop: [0, 0, 0.5, 1], saturation: -1 });
	assert.ok(Array.isArray(info.filter.matrix) && info.filter.matrix.length === 9, JSON.stringify(info.filter));
	const grid = await invoke('grid', {});
	assert.equal(grid.status, 200);
	assert.ok(Math.abs(gridAspects(grid.body)[id] - 2 / 3) < 1e-6, 'the grid tile has the crop aspect');
	assert.deepEqual(await call('edit_history', { id }), { past: [{ fill: 0.2 }], future: [] });

	// A sidecar rewritten elsewhere with the same edit in other words: whole numbers as integers.
	const sidecarPath = join(photos, '.ormela-vesk.json');
	const doc = JSON.parse(readFileSync(sidecarPath, 'utf8'));
	assert.deepEqual(doc.files['pic.jpg'].edit, { crop: [0, 0, 0.5, 1], saturation: -1 });
	writeFileSync(sidecarPath, '{"files":{"pic.jpg":{"edit":{"crop":[0,0,0.5,1],"saturation":-1}}},"version":1}');
	await eventually(
		() => mediaColumn(libraryDb, 'edit')['pic.jpg'] === '{"crop":[0,0,0.5,1],"saturation":-1}',
		`the rewritten sidecar scanned back\n${output.stderr}`
	);
	assert.deepEqual(await call('edit_history', { id }), { past: [{ fill: 0.2 }], future: [] }, 'the same edit');
	assert.deepEqual((await picture(`e${id}`)).body, edited.body, 'the same cached render');

	// The automatic fixes and the effect previews.
	const fixed = await call('auto_edit', { id, contrast: true, color: true, edit: { fill: 0.25 } });
	assert.equal(fixed.fill, 0.25);
	assert.ok(Array.isArray(fixed.contrast), JSON.stringify(fixed));
	const effects = ['bw', 'sepia', 'warm', 'tint', 'filtered_bw'].map((effect) => ({ ...edit, effect }));
	const focus = ['soft', 'bw', 'grad'].map((kind) => ({ ...edit, focus: { kind } }));
	const previews = await call('effect_previews', { id, candidates: [...effects, ...focus] });
	assert.equal(previews.length, 8);
	for (const bytes of previews) {
		assert.deepEqual(jpegSize(Buffer.from(bytes)), { width: 85, height: 128 });
	}

	// Reset: the edit goes, one undo step brings it back, the edited thumbnail is no longer served.
	assert.deepEqual(await call('reset_photo_edits', { ids: [id] }), { reset: [id], failed: [], recovered: [], needs_rescan: [] });
	assert.equal((await picture(`e${id}`)).status, 404);
	const history = await call('edit_history', { id });
	assert.deepEqual(history.past.at(-1), { crop: [0, 0, 0.5, 1], saturation: -1 });
	assert.deepEqual((await call('media_info', { id })).edit, {});
});
