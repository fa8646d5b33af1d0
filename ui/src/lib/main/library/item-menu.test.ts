// The item menu of the main page: the folder of an item without one, opening for an
// item (and selecting it), replies that arrive too late, closing on a press elsewhere,
// and an entry's outcome as a status message.
import { describe, expect, it, vi } from 'vitest';
import type { MediaInfo } from '$lib/backend-types';
import { folderIdAt, ItemMenu } from './item-menu.svelte';
import { loadedLibrary, VIDEO } from './test-library';

function deferred<T>() {
	let resolve!: (v: T) => void;
	let reject!: (e: unknown) => void;
	const promise = new Promise<T>((res, rej) => {
		resolve = res;
		reject = rej;
	});
	return { promise, resolve, reject };
}

describe('folderIdAt', () => {
	const groups = [
		{ id: 7, count: 2 },
		{ id: 9, count: 3 }
	];
	it.each([
		[0, groups, true, 7],
		[1, groups, true, 7],
		[2, groups, true, 9],
		[5, groups, true, null],
		[1, groups, false, null],
		[1, [{ id: 4, count: 9 }], false, 4]
	])('position %i of %o, grouped %s: %s', (p, g, grouped, id) => {
		expect(folderIdAt(p, g, grouped)).toBe(id);
	});
});

async function setup() {
	const lib = await loadedLibrary([
		{ id: 1, name: 'a', items: [0, 0] },
		{ id: 2, name: 'b', items: [VIDEO] }
	]);
	const infos: ReturnType<typeof deferred<MediaInfo | null>>[] = [];
	const commands = {
		mediaInfo: vi.fn(() => {
			const d = deferred<MediaInfo | null>();
			infos.push(d);
			return d.promise;
		}),
		openMedia: vi.fn(async () => null),
		openFolderInExplorer: vi.fn(async (): Promise<null> => Promise.reject('no file manager')),
		showMediaProperties: vi.fn(async () => null),
		managedMediaPath: vi.fn(async () => '/p')
	};
	const selectionChanged = vi.fn();
	const menu = new ItemMenu({
		lib,
		commands,
		selectionChanged,
		openUrl: async () => {},
		writeClipboard: async () => {},
		setMediaError: () => {},
		openViewer: vi.fn(),
		rotate: vi.fn(async () => {}),
		resetEdits: vi.fn(),
		openRemove: vi.fn()
	});
	return { lib, infos, commands, selectionChanged, menu };
}

const info = (over: Partial<MediaInfo>) => ({ filename: 'x.jpg', ...over }) as MediaInfo;

describe('ItemMenu', () => {
	it('selects the item alone, then shows the menu with its name and folder', async () => {
		const { lib, infos, selectionChanged, menu } = await setup();
		const opened = menu.open(2, 30, 40);
		expect([...lib.selection.ids]).toEqual([102]);
		expect(selectionChanged).toHaveBeenCalledTimes(1);
		expect(menu.record).toBeNull();
		infos[0].resolve(info({ filename: 'clip.mp4', folder_id: undefined }));
		await opened;
		expect(menu.record).toMatchObject({ id: 102, folderId: 2, filename: 'clip.mp4', selectedIds: [102], photoIds: [], x: 30, y: 40 });
		expect(menu.isCurrent(menu.record!.generation)).toBe(true);
	});

	it('keeps a larger selection that holds the item', async () => {
		const { lib, infos, selectionChanged, menu } = await setup();
		lib.selection.selectAll(lib);
		const opened = menu.open(0, 0, 0);
		infos[0].resolve(info({ folder_id: 1 }));
		await opened;
		expect(selectionChanged).not.toHaveBeenCalled();
		expect(menu.record?.selectedIds).toEqual([100, 101, 102]);
		expect(menu.record?.photoIds).toEqual([100, 101]);
	});

	it('drops a reply that arrives after the menu was closed or opened again', async () => {
		const { infos, menu } = await setup();
		const first = menu.open(0, 0, 0);
		menu.close();
		infos[0].resolve(info({ folder_id: 1 }));
		await first;
		expect(menu.record).toBeNull();
		const second = menu.open(0, 0, 0);
		const third = menu.open(1, 5, 5);
		infos[2].resolve(info({ filename: 'b.jpg', folder_id: 1 }));
		infos[1].resolve(info({ filename: 'a.jpg', folder_id: 1 }));
		await Promise.all([second, third]);
		expect(menu.record).toMatchObject({ filename: 'b.jpg', x: 5 });
	});

	it('says when the name cannot be read, and opens nothing for an item without one', async () => {
		const { lib, infos, menu } = await setup();
		const failed = menu.open(0, 0, 0);
		infos[0].reject('gone');
		await failed;
		expect(lib.statusMessage).toEqual({ key: 'page.msg.filename', params: { error: 'gone' } });
		const nameless = menu.open(0, 0, 0);
		infos[1].resolve(null);
		await nameless;
		expect(menu.record).toBeNull();
	});

	it('closes on a press outside it only', async () => {
		const { infos, menu } = await setup();
		const opened = menu.open(0, 0, 0);
		infos[0].resolve(info({ folder_id: 1 }));
		await opened;
		menu.pressed(true);
		expect(menu.record).not.toBeNull();
		const generation = menu.record!.generation;
		menu.pressed(false);
		expect(menu.record).toBeNull();
		expect(menu.isCurrent(generation)).toBe(false);
	});

	it('an entry ends in a status message with the reason', async () => {
		const { lib, infos, menu, commands } = await setup();
		const opened = menu.open(0, 0, 0);
		infos[0].resolve(info({ folder_id: 1 }));
		await opened;
		await menu.run('open-folder', menu.record!);
		expect(commands.openFolderInExplorer).toHaveBeenCalledWith(1, 100);
		expect(lib.statusMessage).toEqual({ key: 'page.msg.openFolder', params: { error: 'no file manager' } });
	});

	it('the page’s own entries reach the viewer, the rotation and the dialogs', async () => {
		const { infos, menu } = await setup();
		const opened = menu.open(0, 0, 0);
		infos[0].resolve(info({ folder_id: 1 }));
		await opened;
		const record = menu.record!;
		await menu.run('info', record);
		await menu.run('rotate-right', record);
		await menu.run('trash', record);
		const d = (menu as unknown as { d: Record<string, ReturnType<typeof vi.fn>> }).d;
		expect(d.openViewer).toHaveBeenCalledWith(100, true);
		expect(d.rotate).toHaveBeenCalledWith([100], 90);
		expect(d.openRemove).toHaveBeenCalledWith('trash', [100]);
	});
});
