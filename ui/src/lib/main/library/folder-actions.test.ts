// The main page's folder actions: adding through the picker, showing a folder in the file
// manager, and refreshing a folder's thumbnails, with their status messages.
import { describe, expect, it, vi } from 'vitest';
import { CATALOGUE, lookup } from '$lib/i18n/catalogue';
// The back end's own texts for the same failures, as the program sends them.
import backEnd from '../../../../../common/catalogue/messages.json';
import type { Message } from '$lib/library/library-state.svelte';
import { FolderActions } from './folder-actions.svelte';

function deferred<T>() {
	let resolve!: (v: T) => void;
	let reject!: (e: unknown) => void;
	const promise = new Promise<T>((res, rej) => {
		resolve = res;
		reject = rej;
	});
	return { promise, resolve, reject };
}

function setup(picked: string | null | Error = '/photos') {
	const lib = { statusMessage: { key: 'earlier' } as Message | null, currentFolder: 1, groups: [{ id: 10 }, { id: 20 }] };
	const refresh = deferred<{ count: number; pause_requested: boolean }>();
	const commands = {
		addFolder: vi.fn(async (_path: string): Promise<null> => Promise.reject('refused')),
		openFolderInExplorer: vi.fn(async (_id: number): Promise<null> => null),
		refreshFolderThumbnails: vi.fn(() => refresh.promise)
	};
	const titles: string[] = [];
	const deps = {
		lib: lib as never,
		commands,
		pickFolder: async (title: string) => {
			titles.push(title);
			if (picked instanceof Error) throw picked.message;
			return picked;
		},
		openFolderManager: vi.fn(),
		translate: (key: string) => `<${key}>`
	};
	const folders = new FolderActions(deps);
	return { lib, commands, folders, refresh, titles, deps };
}

describe('FolderActions', () => {
	it('the folder of the menu is the current folder', () => {
		const { lib, folders } = setup();
		expect(folders.menuFolderId()).toBe(20);
		lib.currentFolder = -1;
		expect(folders.menuFolderId()).toBeNull();
	});

	it('adds the picked folder, titled in the language; a refusal says why in the status', async () => {
		const { lib, commands, folders, titles } = setup();
		await folders.add();
		expect(titles).toEqual(['<page.dialog.importFolder>']);
		expect(commands.addFolder).toHaveBeenCalledWith('/photos');
		expect(lib.statusMessage).toEqual({ key: 'page.msg.addFolderFailed', params: { error: 'refused' } });
		const cancelled = setup(null);
		await cancelled.folders.add();
		expect(cancelled.commands.addFolder).not.toHaveBeenCalled();
		expect(cancelled.deps.openFolderManager).not.toHaveBeenCalled();
	});

	it('without a picker (a browser tab) the Folder Manager opens instead', async () => {
		const { commands, folders, deps } = setup(new Error('the folder picker needs the desktop window'));
		await folders.add();
		expect(deps.openFolderManager).toHaveBeenCalledOnce();
		expect(commands.addFolder).not.toHaveBeenCalled();
	});

	it('shows a folder in the file manager, and says why it could not', async () => {
		const { lib, commands, folders } = setup();
		folders.open(null);
		expect(lib.statusMessage).toBeNull();
		expect(commands.openFolderInExplorer).not.toHaveBeenCalled();
		commands.openFolderInExplorer.mockRejectedValueOnce('The folder could not be found.');
		folders.open(20);
		await Promise.resolve();
		await Promise.resolve();
		expect(lib.statusMessage).toEqual({ key: 'page.msg.openFolder', params: { error: 'The folder could not be found.' } });
	});

	it.each(['en', 'ja'] as const)('says once that the folder could not be opened, with the reason the back end gives (%s)', (locale) => {
		const opened = locale === 'en' ? /could not open/gi : /開けませんでした/g;
		for (const key of ['app.explorer_open_failed', 'app.folder_missing', 'app.folder_missing_or_access_denied'] as const) {
			const reason = backEnd[key][locale].replace('{error}', 'xdg-open not found');
			const line = lookup(CATALOGUE[locale], 'page.msg.openFolder', { error: reason }, locale);
			expect(line.endsWith(reason), line).toBe(true);
			expect(line.match(opened), line).toHaveLength(1);
		}
	});

	it.each([
		[{ count: 4, pause_requested: false }, { key: 'page.msg.folderThumbnailRefreshStarted', params: { count: 4 } }],
		[{ count: 2, pause_requested: true }, { key: 'page.msg.folderThumbnailRefreshPaused', params: { count: 2 } }]
	])('a refresh waits, then reports %o', async (reply, message) => {
		const { lib, commands, folders, refresh } = setup();
		const running = folders.refreshThumbnails(20);
		expect(lib.statusMessage).toEqual({ key: 'page.msg.folderThumbnailRefreshWaiting' });
		expect(folders.refreshBusy).toBe(true);
		await folders.refreshThumbnails(20);
		expect(commands.refreshFolderThumbnails).toHaveBeenCalledTimes(1);
		refresh.resolve(reply);
		await running;
		expect(lib.statusMessage).toEqual(message);
		expect(folders.refreshBusy).toBe(false);
	});

	it('a failed refresh says why and frees the action', async () => {
		const { lib, folders, refresh } = setup();
		const running = folders.refreshThumbnails(20);
		refresh.reject('stopped');
		await running;
		expect(lib.statusMessage).toEqual({ key: 'page.msg.folderThumbnailRefreshFailed', params: { error: 'stopped' } });
		expect(folders.refreshBusy).toBe(false);
		await folders.refreshThumbnails(null);
		expect(lib.statusMessage).toEqual({ key: 'page.msg.folderThumbnailRefreshFailed', params: { error: 'stopped' } });
	});
});

describe('the Folder menu’s folder with the viewer open', () => {
	it.each([
		[true, 3, 20],
		[true, 0, 10],
		[false, 3, null]
	])('grouped %s, viewing position %i: folder %s', (grouped, viewerIndex, id) => {
		const folders = new FolderActions({
			lib: { statusMessage: null, currentFolder: 0, groups: [{ id: 10, count: 2 }, { id: 20, count: 2 }], viewerIndex, grouped } as never,
			commands: {} as never,
			pickFolder: async () => null,
			openFolderManager: () => {},
			translate: (k) => k
		});
		expect(folders.menuFolderId()).toBe(id);
	});
});
