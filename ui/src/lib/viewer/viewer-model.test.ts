// The viewer's loads: late replies dropped after a move, a reload of the same item keeps
// its edit, the video's playable form, the information panel and the tag removals.
import { describe, expect, it, vi } from 'vitest';
import type { MediaInfo, PrepareVideoReply } from '$lib/backend-types';
import { ViewerModel } from './viewer-model.svelte';

function deferred<T>() {
	let resolve!: (v: T) => void;
	let reject!: (e: unknown) => void;
	const promise = new Promise<T>((res, rej) => {
		resolve = res;
		reject = rej;
	});
	return { promise, resolve, reject };
}

const info = (filename: string, extra: Partial<MediaInfo> = {}): MediaInfo => ({
	filename,
	folder_id: 1,
	folder: '/p',
	width: 40,
	height: 30,
	taken_at: null,
	camera: null,
	size: 10,
	duration_ms: null,
	sample_duration_ms: null,
	tags: [],
	auto_tags: [],
	edit: null,
	filter: null,
	...extra
});

function setup() {
	const infos = new Map<number, ReturnType<typeof deferred<MediaInfo | null>>[]>();
	const videos = new Map<number, ReturnType<typeof deferred<PrepareVideoReply>>>();
	const commands = {
		mediaInfo: vi.fn((id: number) => {
			const d = deferred<MediaInfo | null>();
			infos.set(id, [...(infos.get(id) ?? []), d]);
			return d.promise;
		}),
		prepareVideo: vi.fn((id: number) => {
			const d = deferred<PrepareVideoReply>();
			videos.set(id, d);
			return d.promise;
		}),
		cameraInfo: vi.fn(async (_id: number, locale: string) => [['Camera', locale]] as [string, string][]),
		editTag: vi.fn(async () => [] as string[]),
		setAutoTagStatus: vi.fn(async () => ({ changed: 1, warnings: [] as string[] }))
	};
	const tagsChanged = vi.fn();
	const model = new ViewerModel({
		commands,
		translate: (key, params) => `${key}${params ? JSON.stringify(params) : ''}`,
		pixelsOf: async () => [255, 0, 0, 255],
		tagsChanged
	});
	const flush = () => new Promise((r) => setTimeout(r, 0));
	return { model, commands, infos, videos, tagsChanged, flush };
}

describe('details', () => {
	it('drops the reply of an item the user moved past', async () => {
		const { model, infos, flush } = setup();
		model.show(1, false);
		model.show(2, false);
		infos.get(2)![0].resolve(info('two.jpg'));
		infos.get(1)![0].resolve(info('one.jpg'));
		await flush();
		expect(model.details?.filename).toBe('two.jpg');
		expect(model.loadedId).toBe(2);
	});

	it('a reload of the same item keeps the shown details and the edit until its reply', async () => {
		const { model, infos, flush } = setup();
		model.show(1, false);
		infos.get(1)![0].resolve(info('one.jpg', { edit: { crop: [0, 0, 0.5, 0.5] } }));
		await flush();
		model.show(1, false);
		expect(model.details?.filename).toBe('one.jpg');
		infos.get(1)![1].resolve(info('one.jpg', { edit: null, tags: ['x'] }));
		await flush();
		expect(model.details?.tags).toEqual(['x']);
		expect(model.edit).toEqual({ crop: [0, 0, 0.5, 0.5] });
	});

	it('only the newest of two loads of one item is applied', async () => {
		const { model, infos, flush } = setup();
		model.show(1, false);
		model.show(1, false);
		infos.get(1)![1].resolve(info('new.jpg'));
		infos.get(1)![0].resolve(info('old.jpg'));
		await flush();
		expect(model.details?.filename).toBe('new.jpg');
	});

	it('a failure shows the load error for that id; a null reply counts as loaded without details', async () => {
		const { model, infos, flush } = setup();
		model.show(1, false);
		infos.get(1)![0].reject('database busy');
		await flush();
		expect(model.detailsError).toEqual({ id: 1, message: 'viewer.infoLoadError{"error":"database busy"}' });
		model.show(2, false);
		expect(model.detailsError).toBeNull();
		infos.get(2)![0].resolve(null);
		await flush();
		expect([model.details, model.loadedId, model.edit]).toEqual([null, 2, {}]);
	});
});

describe('video preparation', () => {
	it.each([
		['native', 'native'],
		['proxy', 'proxy'],
		['not found', 'not found']
	] as const)('stores %s', async (reply, state) => {
		const { model, videos, flush } = setup();
		model.show(5, true);
		expect(model.videoState).toBe('');
		videos.get(5)!.resolve(reply);
		await flush();
		expect(model.videoState).toBe(state);
	});

	it('a failure counts as unsupported; a reply for an item left behind is dropped', async () => {
		const { model, videos, flush } = setup();
		model.show(5, true);
		videos.get(5)!.reject('ffmpeg missing');
		await flush();
		expect(model.videoState).toBe('unsupported');
		model.show(6, true);
		model.show(1, false);
		videos.get(6)!.resolve('native');
		await flush();
		expect(model.videoState).toBe('');
	});

	it('a photo asks for nothing; a reload of the same video asks once', () => {
		const { model, commands } = setup();
		model.show(1, false);
		model.show(5, true);
		model.show(5, true);
		expect(commands.prepareVideo).toHaveBeenCalledTimes(1);
	});
});

describe('the stage note', () => {
	it('a photo whose picture cannot be shown says so as a photo, never as a clip', async () => {
		const { model } = setup();
		model.show(1, false);
		expect(model.stageNote(1, false)).toBeNull();
		model.loadFailed(1);
		expect(model.stageNote(1, false)).toBe('viewer.photoUnsupported');
		model.show(2, false);
		expect(model.stageNote(2, false)).toBeNull();
	});

	it.each([
		['', false, 'viewer.videoConverting'],
		['native', false, null],
		['native', true, 'viewer.videoUnsupported'],
		['unsupported', false, 'viewer.videoUnsupported'],
		['not found', false, null]
	] as const)('a clip prepared as "%s" (failed to play: %s) notes %s', async (reply, failed, note) => {
		const { model, videos, flush } = setup();
		model.show(5, true);
		if (reply !== '') videos.get(5)!.resolve(reply);
		await flush();
		if (failed) model.loadFailed(5);
		expect(model.stageNote(5, true)).toBe(note);
	});
});

describe('information panel', () => {
	it('loads the camera rows in the locale and the histogram of the thumbnail', async () => {
		const { model, commands, flush } = setup();
		model.show(1, false);
		await model.loadPanel(1, 'en', '/thumb/1');
		await flush();
		expect(commands.cameraInfo).toHaveBeenCalledWith(1, 'en');
		expect(model.cameraRows).toEqual([['Camera', 'en']]);
		expect(model.histogram).toHaveLength(3);
	});

	it('drops the rows of an older request and leaves none on failure', async () => {
		const { model, commands, flush } = setup();
		model.show(1, false);
		const first = deferred<[string, string][]>();
		commands.cameraInfo.mockReturnValueOnce(first.promise);
		const older = model.loadPanel(1, 'ja', '/thumb/1');
		const newer = model.loadPanel(1, 'en', '/thumb/1');
		first.resolve([['カメラ', 'ja']]);
		await Promise.all([older, newer]);
		expect(model.cameraRows).toEqual([['Camera', 'en']]);
		commands.cameraInfo.mockRejectedValueOnce('no');
		await model.loadPanel(1, 'en', '/thumb/1');
		await flush();
		expect(model.cameraRows).toEqual([]);
	});
});

describe('tags', () => {
	it('removing a user tag reloads the details and tells the host', async () => {
		const { model, commands, infos, tagsChanged, flush } = setup();
		model.show(1, false);
		infos.get(1)![0].resolve(info('one.jpg', { tags: ['a'] }));
		await flush();
		const removal = model.removeTag('a');
		await flush();
		expect(commands.editTag).toHaveBeenCalledWith([1], 'a', false);
		infos.get(1)![1].resolve(info('one.jpg', { tags: [] }));
		await removal;
		expect(model.details?.tags).toEqual([]);
		expect(tagsChanged).toHaveBeenCalledWith(1);
	});

	it('a failed tag removal keeps the chip and says why', async () => {
		const { model, commands, tagsChanged } = setup();
		model.show(1, false);
		commands.editTag.mockRejectedValueOnce('locked');
		await model.removeTag('a');
		expect(commands.mediaInfo).toHaveBeenCalledTimes(1);
		expect(tagsChanged).not.toHaveBeenCalled();
		expect(model.alert).toBe('viewer.removeTagFailed{"error":"locked"}');
	});

	it('rejecting an automatic tag shows its warnings, or the failure', async () => {
		const { model, commands, infos, flush } = setup();
		model.show(1, false);
		commands.setAutoTagStatus.mockResolvedValueOnce({ changed: 1, warnings: ['one', 'two'] });
		const removal = model.removeAutoTag('sea');
		await flush();
		infos.get(1)![1].resolve(info('one.jpg'));
		await removal;
		expect(commands.setAutoTagStatus).toHaveBeenCalledWith(1, 'sea', 'rejected');
		expect(model.alert).toBe('one\ntwo');
		commands.setAutoTagStatus.mockRejectedValueOnce('busy');
		await model.removeAutoTag('sea');
		expect(model.alert).toBe('viewer.removeAutoTagFailed{"error":"busy"}');
	});
});
