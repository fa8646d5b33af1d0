// End to end through the loopback adapter: the running program scans real files and serves
// them as the page asks. An H.264 clip is prepared as "native" (a JSON string) and then played
// by byte ranges; a TGA is converted; a CMYK print JPEG is shrunk for the screen and gets a
// thumbnail; a camera JPEG's details follow the camera rules and its padded model is stored
// alone.
//
// Runs the real program: node --test tests/e2e/media_serving.test.mjs after scripts/build.sh
// (KESTIL_BIN overrides the program, default build/kestil). Needs ffmpeg, ImageMagick,
// exiftool and python3.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { eventually, serve, stop } from '../support/program.mjs';
import { mediaIds } from '../support/library_rows.mjs';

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

test('the running program prepares, plays, converts and describes real media', async (t) => {
	const work = mkdtempSync(join(tmpdir(), 'kestil-e2e-media-'));
	t.after(() => rmSync(work, { recursive: true, force: true }));
	const libDir = join(work, 'lib');
	const photos = join(work, 'photos');
	mkdirSync(photos, { recursive: true });
	execFileSync('ffmpeg', ['-v', 'error', '-nostdin', '-f', 'lavfi', '-i', 'testsrc=s=64x48:r=10:d=1', '-c:v', 'libx264',
		'-pix_fmt', 'yuv420p', join(photos, 'clip.mp4')]);
	execFileSync('convert', ['-size', '64x48', 'gradient:red-blue', join(photos, 'pic.tga')]);
	execFileSync('convert', ['-size', '600x400', 'xc:red', '-colorspace', 'CMYK', join(photos, 'print.jpg')]);
	execFileSync('convert', ['-size', '32x24', 'xc:blue', join(photos, 'cam.jpg')]);
	const padded = join(work, 'model.bin');
	writeFileSync(padded, Buffer.concat([Buffer.from('Canon EOS R5'), Buffer.alloc(20)]));
	execFileSync('exiftool', ['-q', '-overwrite_original', '-Make=Canon', `-Model<=${padded}`, '-FNumber=2.8',
		'-FocalLength=50', '-ExposureCompensation=-2/3', join(photos, 'cam.jpg')]);

	const app = serve({ env: { ORMELA_LIB_DIR: libDir } });
	const { output } = app;
	t.after(() => stop(app));
	const { origin, token, invoke } = await app.ready;
	const call = async (name, args) => {
		const { status, text } = await invoke(name, args);
		assert.equal(status, 200, `${name}: ${text}`);
		return JSON.parse(text); // every reply is JSON
	};
	// Pictures and videos as <img> and <video> ask for them: the token in the address, no header.
	const get = async (path, extra = {}) => {
		const res = await fetch(`${origin}/t/${token}${path}`, { headers: extra });
		return { status: res.status, type: res.headers.get('content-type'), body: Buffer.from(await res.arrayBuffer()) };
	};

	await call('add_folder', { path: photos });
	const ids = await eventually(() => {
		const found = mediaIds(join(libDir, 'library.db'));
		return Object.keys(found).length === 4 ? found : null;
	}, `four media rows\n${output.stderr}`);

	// The clip: "native" as a JSON string, then played by ranges.
	assert.equal(await call('prepare_video', { id: ids['clip.mp4'] }), 'native');
	const range = await get(`/media/${ids['clip.mp4']}`, { Range: 'bytes=0-99' });
	assert.equal(range.status, 206);
	assert.equal(range.type, 'video/mp4');
	assert.equal(range.body.length, 100);

	// A protocol path is read as sent: an id written with percent escapes names nothing.
	const escaped = [...String(ids['pic.tga'])].map((d) => `%3${d}`).join('');
	assert.equal((await get(`/media/${ids['pic.tga']}`)).status, 200);
	for (const protocol of ['media', 'thumb', 'print', 'face']) {
		const r = await get(`/${protocol}/${escaped}`);
		assert.ok(r.status === 404 || r.status === 422, `/${protocol}/${escaped}: ${r.status}`);
	}

	// The TGA is converted by its extension.
	const tga = await get(`/media/${ids['pic.tga']}`);
	assert.equal(tga.status, 200);
	assert.equal(tga.type, 'image/jpeg');
	assert.deepEqual(jpegSize(tga.body), { width: 64, height: 48 });

	// The CMYK print is shrunk for a small screen, and gets its thumbnail.
	const shrunk = await get(`/media/${ids['print.jpg']}?max=150`);
	assert.equal(shrunk.status, 200);
	assert.deepEqual(jpegSize(shrunk.body), { width: 150, height: 100 });
	const thumb = await eventually(async () => {
		const r = await get(`/thumb/${ids['print.jpg']}`);
		return r.status === 200 ? r : null;
	}, `the CMYK photo's thumbnail\n${output.stderr}`);
	assert.equal(thumb.type, 'image/jpeg');
	assert.deepEqual(jpegSize(thumb.body), { width: 256, height: 171 });

	// Camera details by the camera rules, and the model stored without its padding.
	const rows = await call('camera_info', { id: ids['cam.jpg'], locale: 'en' });
	assert.deepEqual(rows, [
		['Make', 'Canon'],
		['Model', 'Canon EOS R5'],
		['Focal length', '50 mm'],
		['Aperture', 'f/2.8'],
		['Exposure compensation', '-0.6666666666666666 EV']
	]);
	assert.equal((await call('media_info', { id: ids['cam.jpg'] })).camera, 'Canon EOS R5');
});
