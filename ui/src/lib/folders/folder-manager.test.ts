// The Folder Manager's state: opening, the tree's fetches and its shared open state, the
// policy choice with the inherited note, OK in both modes, and the fast-index switch.
import { describe, expect, it, vi } from 'vitest';
import type { FastIndexStatus, FolderChildren, RootSetting } from '$lib/backend-types';
import { FolderManagerState, type FolderManagerDeps } from './folder-manager.svelte';

function deferred<T>() {
	let resolve!: (v: T) => void;
	let reject!: (e: unknown) => void;
	const promise = new Promise<T>((res, rej) => {
		resolve = res;
		reject = rej;
	});
	return { promise, resolve, reject };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

const TREE: Record<string, FolderChildren> = {
	'/home/u/Pictures': { entries: [{ name: '2023', path: '/home/u/Pictures/2023' }, { name: 'raw', path: '/home/u/Pictures/raw' }], error: null },
	'/home/u/Pictures/2023': { entries: [], error: null },
	'/': { entries: [{ name: 'home', path: '/home' }], error: null },
	'/home': { entries: [{ name: 'u', path: '/home/u' }], error: null },
	'/home/u': { entries: [{ name: 'Pictures', path: '/home/u/Pictures' }], error: null },
	'/locked': { entries: [], error: 'Could not open the folder: Permission denied (os error 13)' }
};
const ROOTS: FolderChildren = {
	entries: [
		{ name: 'Pictures', path: '/home/u/Pictures' },
		{ name: '/', path: '/' },
		{ name: 'locked', path: '/locked' }
	],
	error: null
};

function setup(over: Partial<FolderManagerDeps> = {}, saved: RootSetting[] = [{ path: '/home/u/Pictures', policy: 'always' }]) {
	const calls: string[] = [];
	const commands = {
		folderChildren: vi.fn(async (path: string | null) => {
			calls.push(String(path));
			if (path === null) return ROOTS;
			if (path === '/broken') throw 'gone';
			return TREE[path] ?? { entries: [], error: null };
		}),
		folderManagerSettings: vi.fn(async () => saved),
		applyFolderManager: vi.fn(async (_s: RootSetting[]): Promise<null> => null),
		fastIndexStatus: vi.fn(async (): Promise<FastIndexStatus> => ({ available: true, enabled: false, enabling: false, message: null })),
		setFastIndexEnabled: vi.fn(async (enabled: boolean): Promise<FastIndexStatus> => ({ available: true, enabled, enabling: false, message: 'done' }))
	};
	let fastHandler: ((s: FastIndexStatus) => void) | null = null;
	const off = vi.fn();
	const onclose = vi.fn();
	const deps: FolderManagerDeps = {
		commands,
		listenFastIndex: async (h) => ((fastHandler = h), off),
		translate: (k) => `<${k}>`,
		shownError: (e) => String(e),
		draftMode: false,
		onclose,
		...over
	};
	const fm = new FolderManagerState(deps);
	return { fm, commands, calls, onclose, off, fast: (s: FastIndexStatus) => fastHandler?.(s) };
}

const rows = (fm: FolderManagerState) =>
	fm.tree.items.map((i) => `${'  '.repeat(i.depth)}${i.kind === 'row' ? `${i.entry.name}${i.open ? ' ▾' : ''}${i.loading ? ' ⋯' : ''}` : i.kind === 'error' ? `! ${i.text}` : '(none)'}`);

describe('opening', () => {
	it('loads the start locations and the saved settings; the working list is a copy', async () => {
		const { fm } = setup();
		await fm.open();
		expect(rows(fm)).toEqual(['Pictures', '/', 'locked']);
		expect(fm.working).toEqual([{ path: '/home/u/Pictures', policy: 'always' }]);
		expect(fm.working).not.toBe(fm.saved);
		expect(fm.loaded).toBe(true);
	});

	it('a failed opening call: the error, an empty tree, and OK refuses to save the unread list', async () => {
		const { fm, commands } = setup();
		commands.folderManagerSettings.mockRejectedValueOnce('no roots file');
		await fm.open();
		expect(fm.generalError).toBe('<folder.openError>: no roots file');
		expect(fm.tree.roots).toEqual([]);
		expect(fm.working).toEqual([]);
		expect(fm.confirmDisabled).toBe(true);
		await fm.confirm();
		expect(commands.applyFolderManager).not.toHaveBeenCalled();
	});

	it('draft mode starts from the given list, asks only for the tree and the settings, and has no fast index', async () => {
		const initial = [{ path: '/d', policy: 'once' as const }];
		const { fm, commands } = setup({ draftMode: true, initialSettings: initial });
		await fm.open();
		expect(fm.working).toEqual(initial);
		expect(fm.working[0]).not.toBe(initial[0]);
		expect(commands.fastIndexStatus).not.toHaveBeenCalled();
		const fresh = setup({ draftMode: true, initialSettings: null });
		await fresh.fm.open();
		expect(fresh.fm.working).toEqual([{ path: '/home/u/Pictures', policy: 'always' }]);
	});
});

describe('the tree', () => {
	it('opens folders by their disclosure, fetches once, and reuses the children after closing', async () => {
		const { fm, calls } = setup();
		await fm.open();
		fm.tree.toggle('/home/u/Pictures');
		expect(rows(fm)[0]).toBe('Pictures ▾ ⋯');
		await flush();
		expect(rows(fm)).toEqual(['Pictures ▾', '  2023', '  raw', '/', 'locked']);
		fm.tree.toggle('/home/u/Pictures/2023');
		await flush();
		expect(rows(fm)).toEqual(['Pictures ▾', '  2023 ▾', '    (none)', '  raw', '/', 'locked']);
		fm.tree.toggle('/home/u/Pictures');
		fm.tree.toggle('/home/u/Pictures');
		await flush();
		expect(calls.filter((c) => c === '/home/u/Pictures')).toHaveLength(1);
	});

	it('a folder reached by two routes shares its open state, children and selection mark', async () => {
		const { fm, calls } = setup();
		await fm.open();
		for (const p of ['/', '/home', '/home/u', '/home/u/Pictures']) {
			fm.tree.toggle(p);
			await flush();
		}
		expect(rows(fm)).toEqual([
			'Pictures ▾', '  2023', '  raw',
			'/ ▾', '  home ▾', '    u ▾', '      Pictures ▾', '        2023', '        raw',
			'locked'
		]);
		expect(calls.filter((c) => c === '/home/u/Pictures')).toHaveLength(1);
		fm.tree.select('/home/u/Pictures/');
		expect(fm.tree.isSelected('/home/u/Pictures')).toBe(true);
	});

	it('a listing error shows with Retry, which fetches again; a failed call says so', async () => {
		const { fm, calls } = setup();
		await fm.open();
		fm.tree.toggle('/locked');
		await flush();
		expect(rows(fm)).toEqual(['Pictures', '/', 'locked ▾', '  ! Could not open the folder: Permission denied (os error 13)']);
		await fm.tree.fetch('/locked');
		expect(calls.filter((c) => c === '/locked')).toHaveLength(2);
		fm.tree.roots = [...fm.tree.roots, { name: 'broken', path: '/broken' }];
		fm.tree.toggle('/broken');
		await flush();
		expect(rows(fm).at(-1)).toBe('  ! <folder.openFolderError>: gone');
		// closing and opening after a failure fetches again
		fm.tree.toggle('/broken');
		fm.tree.toggle('/broken');
		await flush();
		expect(calls.filter((c) => c === '/broken')).toHaveLength(2);
	});

	it('replies after closing change nothing', async () => {
		const { fm, commands } = setup();
		await fm.open();
		const late = deferred<FolderChildren>();
		commands.folderChildren.mockReturnValueOnce(late.promise);
		fm.tree.toggle('/home/u/Pictures');
		fm.close();
		late.resolve(TREE['/home/u/Pictures']);
		await flush();
		expect(fm.tree.children.size).toBe(0);
	});
});

describe('choosing a policy', () => {
	it('an inherited "always" shows as such; "excluded" for the child adds an entry that wins below it', async () => {
		const { fm } = setup();
		await fm.open();
		expect(fm.choicesDisabled).toBe(true);
		fm.tree.select('/home/u/Pictures/raw');
		expect(fm.selectedPolicy).toBe('always');
		expect(fm.selectedInherited).toBe(true);
		fm.choose('excluded');
		expect(fm.working).toEqual([
			{ path: '/home/u/Pictures', policy: 'always' },
			{ path: '/home/u/Pictures/raw', policy: 'excluded' }
		]);
		expect(fm.selectedInherited).toBe(false);
		expect(fm.policyOf('/home/u/Pictures/raw/x')).toBe('excluded');
		expect(fm.policyOf('/srv')).toBeNull();
		expect(fm.watched.map((s) => s.path)).toEqual(['/home/u/Pictures']);
	});
});

describe('OK', () => {
	it('normal mode applies the working list, unchanged or not, and closes', async () => {
		const { fm, commands, onclose } = setup();
		await fm.open();
		await fm.confirm();
		expect(commands.applyFolderManager).toHaveBeenCalledWith([{ path: '/home/u/Pictures', policy: 'always' }]);
		expect(onclose).toHaveBeenCalledOnce();
	});

	it('a refused save keeps the dialog open with the list and the reason; nothing closes while saving', async () => {
		const { fm, commands, onclose } = setup();
		await fm.open();
		const save = deferred<null>();
		commands.applyFolderManager.mockReturnValueOnce(save.promise);
		fm.tree.select('/srv');
		fm.choose('once');
		const done = fm.confirm();
		expect(fm.saving).toBe(true);
		expect(fm.choicesDisabled).toBe(true);
		fm.cancel();
		save.reject('The app is preparing to close.');
		await done;
		expect(onclose).not.toHaveBeenCalled();
		expect(fm.generalError).toBe('<folder.saveError>: The app is preparing to close.');
		expect(fm.working.at(-1)).toEqual({ path: '/srv', policy: 'once' });
		fm.cancel();
		expect(onclose).toHaveBeenCalledOnce();
	});

	it('draft mode hands back a copy and saves nothing; without a receiver it says so', async () => {
		const onconfirm = vi.fn();
		const { fm, commands, onclose } = setup({ draftMode: true, onconfirm });
		await fm.open();
		await fm.confirm();
		expect(onconfirm).toHaveBeenCalledWith([{ path: '/home/u/Pictures', policy: 'always' }]);
		expect(onconfirm.mock.calls[0][0]).not.toBe(fm.working);
		expect(commands.applyFolderManager).not.toHaveBeenCalled();
		expect(onclose).toHaveBeenCalled();
		const lone = setup({ draftMode: true });
		await lone.fm.open();
		await lone.fm.confirm();
		expect(lone.fm.generalError).toBe('<folder.saveError>: <folder.confirmUnavailable>');
		expect(lone.onclose).not.toHaveBeenCalled();
	});
});

describe('the fast index', () => {
	it('follows its status and events, switches, and stops listening once closed', async () => {
		const { fm, commands, fast, off } = setup();
		await fm.open();
		await flush();
		expect(fm.fast.available).toBe(true);
		expect(fm.fastButtonDisabled).toBe(false);
		await fm.toggleFastIndex();
		expect(commands.setFastIndexEnabled).toHaveBeenCalledWith(true);
		expect(fm.fast).toMatchObject({ enabled: true, message: 'done' });
		fast({ available: true, enabled: true, enabling: true, message: null });
		expect(fm.fastButtonDisabled).toBe(true);
		fm.close();
		expect(off).toHaveBeenCalled();
		fast({ available: false, enabled: false, enabling: false, message: null });
		expect(fm.fast.available).toBe(true);
	});

	it('an unavailable status keeps the button disabled whatever "enabled" says; failures are shown', async () => {
		const { fm, commands } = setup();
		commands.fastIndexStatus.mockResolvedValueOnce({ available: false, enabled: true, enabling: false, message: null });
		await fm.open();
		await flush();
		expect(fm.fastButtonDisabled).toBe(true);
		const failing = setup();
		failing.commands.fastIndexStatus.mockRejectedValueOnce('`fast_index_status` is not available in this build');
		failing.commands.setFastIndexEnabled.mockRejectedValueOnce('Fast indexing is being prepared.');
		await failing.fm.open();
		await flush();
		expect(failing.fm.fastError).toBe('<folder.indexStatusError>: `fast_index_status` is not available in this build');
		failing.fm.fast = { available: true, enabled: false, enabling: false, message: null };
		await failing.fm.toggleFastIndex();
		expect(failing.fm.fastError).toBe('Fast indexing is being prepared.');
		expect(failing.fm.fast.enabled).toBe(false);
	});
});
