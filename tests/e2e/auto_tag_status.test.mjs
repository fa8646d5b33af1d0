// The real program in serve mode answers auto_tag_status from the runtime its set-up
// created: a fresh data directory is not ready; one whose environment and model markers
// match what the preparation writes is ready on the device its marker names. The
// orderly shutdown then stops the runtime and the program exits 0.
//
// node --test tests/e2e/auto_tag_status.test.mjs after scripts/build.sh (KESTIL_BIN
// overrides the program, default build/kestil).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { repo, serve, shellCall, stop, tempDir } from '../support/program.mjs';

// The revision the environment marker carries: the pinned model's.
const markerRevision = '914f7f89142e33e77833254d9c9b90c3cef7303b';

function fnv1a64Hex(bytes) {
	let h = 0xcbf29ce484222325n;
	for (const b of bytes) h = ((h ^ BigInt(b)) * 0x100000001b3n) & 0xffffffffffffffffn;
	return h.toString(16).padStart(16, '0');
}

async function statusOf(libDir) {
	const run = serve({ env: { ORMELA_LIB_DIR: libDir } });
	try {
		const { origin, token } = await run.ready;
		const reply = await shellCall(origin, token, 'POST', '/__invoke/auto_tag_status', {});
		assert.equal(reply.status, 200, reply.text);
		return reply.json();
	} finally {
		const end = await stop(run);
		assert.deepEqual(end, { code: 0, signal: null }, run.output.stderr);
	}
}

test('auto_tag_status reports the readiness the set-up found', async (t) => {
	const dir = tempDir('kestil-auto-tags-');
	t.after(() => rmSync(dir, { recursive: true, force: true }));

	await t.test('a fresh data directory needs the model', async () => {
		assert.deepEqual(await statusOf(join(dir, 'fresh')), {
			ready: false, preparing: false, running: false, queued: false,
			done: 0, total: 0, failed: 0, skipped: 0, not_image: 0,
			current_file: null, message: '自動タグのモデルを準備してください', device: null,
			prepare_stage: null, prepare_done: 0, prepare_total: null, prepare_unit: null
		});
	});

	await t.test('prepared markers and model files make it ready on the marked device', async () => {
		const lib = join(dir, 'prepared');
		const tags = join(lib, 'auto-tags');
		mkdirSync(join(tags, 'runtime', 'bin'), { recursive: true });
		mkdirSync(join(tags, 'model'), { recursive: true });
		writeFileSync(join(tags, 'runtime', 'bin', 'python'), '');
		const requirements = readFileSync(join(repo, 'resources', 'auto-tags', 'requirements.txt'));
		const stamp = `revision=${markerRevision}\nrequirements=${fnv1a64Hex(requirements)}\nflavor=cpu\nprotocol=images-bytes-v1\n`;
		writeFileSync(join(tags, 'runtime', '.auto-tags-environment-ready'), stamp);
		writeFileSync(join(tags, 'model', 'config.json'), '{}');
		// A whole weights file: its header's one tensor covers the data exactly.
		const header = Buffer.from('{"w":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}}');
		const length = Buffer.alloc(8);
		length.writeBigUInt64LE(BigInt(header.length));
		writeFileSync(join(tags, 'model', 'model.safetensors'), Buffer.concat([length, header, Buffer.alloc(8, 1)]));
		writeFileSync(join(tags, '.auto-tags-model-ready'),
			`${stamp}device=cpu\ndtype=float32\nimage_batch_size=1\nbatch_protocol=single-image-v1\n`);
		const status = await statusOf(lib);
		assert.equal(status.ready, true, JSON.stringify(status));
		assert.equal(status.device, 'cpu');
		assert.equal(status.message, '準備済みのモデルを使用できます');
		assert.equal(status.preparing, false);
		assert.equal(status.running, false);
	});
});
