// The edit of the shown photo: commits saved one after the other with their history, the
// flush before the host leaves the viewer, undo, redo, revert, the history load, the
// automatic fix and the live preview filter.
import { describe, expect, it, vi } from 'vitest';
import type { Edit, EditHistory, MediaInfo, PreviewFilter } from '$lib/backend-types';
import { EditSession, type EditCommands } from './edit-session.svelte';

interface Deferred<T> {
	promise: Promise<T>;
	resolve: (v: T) => void;
	reject: (e: unknown) => void;
}
function deferred<T>(): Deferred<T> {
	let resolve!: (v: T) => void;
	let reject!: (e: unknown) => void;
	const promise = new Promise<T>((res, rej) => {
		resolve = res;
		reject = rej;
	});
	return { promise, resolve, reject };
}
const settle = () => new Promise((r) => setTimeout(r, 0));

let language = '';

function setup(history: EditHistory = { past: [], future: [] }) {
	const saves: { id: number; edit: Edit; history: EditHistory; done: Deferred<null> }[] = [];
	const saved: number[] = [];
	const commands = {
		setEdit: vi.fn((id: number, edit: Edit, h: EditHistory) => {
			const done = deferred<null>();
			saves.push({ id, edit, history: h, done });
			return done.promise;
		}),
		editHistory: vi.fn(async () => history),
		editTables: vi.fn(async (): Promise<PreviewFilter | null> => null),
		autoEdit: vi.fn(async (): Promise<Edit> => ({}))
	};
	const session = new EditSession({
		commands: commands as unknown as EditCommands,
		translate: (key, params) => language + (params ? `${key} ${JSON.stringify(params)}` : key),
		saved: (id) => saved.push(id)
	});
	const open = async (id: number, edit: Edit = {}) => {
		session.itemChanged(id);
		session.detailsLoaded(id, { edit, filter: null } as unknown as MediaInfo);
		await settle();
	};
	return { session, commands, saves, saved, open };
}

describe('commits and saves', () => {
	it('are ignored until the details are loaded', () => {
		const { session, commands } = setup();
		session.itemChanged(1);
		session.commit({ fill: 0.5 });
		expect(commands.setEdit).not.toHaveBeenCalled();
		expect(session.past).toEqual([]);
	});

	it('two quick commits make two set_edit calls in order, each with the history as it stood', async () => {
		const { session, saves, open } = await (async () => {
			const s = setup();
			await s.open(1, { crop: [0, 0, 0.5, 0.5] });
			return s;
		})();
		session.commit({ crop: [0, 0, 0.5, 0.5], fill: 0.2 });
		session.commit({ crop: [0, 0, 0.5, 0.5], fill: 0.4 });
		void open;
		await settle();
		// the second waits for the first
		expect(saves.map((s) => s.edit.fill)).toEqual([0.2]);
		saves[0].done.resolve(null);
		await settle();
		expect(saves.map((s) => s.edit.fill)).toEqual([0.2, 0.4]);
		expect(saves[0].history).toEqual({ past: [{ crop: [0, 0, 0.5, 0.5] }], future: [] });
		expect(saves[1].history).toEqual({ past: [{ crop: [0, 0, 0.5, 0.5] }, { crop: [0, 0, 0.5, 0.5], fill: 0.2 }], future: [] });
		expect(session.working).toEqual({ crop: [0, 0, 0.5, 0.5], fill: 0.4 });
	});

	it('a failed save followed by a successful one leaves no save error', async () => {
		const { session, saves, saved, open } = setup();
		await open(1);
		session.commit({ fill: 0.2 });
		session.commit({ fill: 0.4 });
		await settle();
		saves[0].done.reject('disk full');
		await settle();
		expect(session.saveError).toBeNull(); // a newer save is pending for the photo
		saves[1].done.resolve(null);
		await session.saves.flush().catch(() => {});
		expect(session.saveError).toBeNull();
		expect(saved).toEqual([1]);
	});

	it('the last failed save shows its error and the working edit stays', async () => {
		const { session, saves, open } = setup();
		await open(1);
		session.commit({ fill: 0.2 });
		await settle();
		saves[0].done.reject('disk full');
		await expect(session.saves.flush()).rejects.toBe('disk full');
		expect(session.saveError).toBe('viewer.saveError (disk full)');
		expect(session.working).toEqual({ fill: 0.2 });
		// a later flush still fails while the error stands
		await expect(session.saves.flush()).rejects.toThrow('disk full');
	});

	it('the save error is worded in the language the page has when it is drawn', async () => {
		const { session, saves, open } = setup();
		await open(1);
		session.commit({ fill: 0.2 });
		await settle();
		saves[0].done.reject('disk full');
		await expect(session.saves.flush()).rejects.toBe('disk full');
		language = 'ja:';
		expect(session.saveError).toBe('ja:viewer.saveError (disk full)');
		language = '';
	});

	it('a failed save on A, then moving to B: the flush fails with the text of A', async () => {
		const { session, saves, open } = setup();
		await open(5);
		session.commit({ glow: 0.3 });
		await settle();
		await open(7);
		session.commit({ fill: 0.1 });
		await settle();
		saves[0].done.reject('locked');
		saves[1].done.resolve(null);
		await expect(session.saves.flush()).rejects.toBe('locked');
		expect(session.saveError).toBeNull();
		await expect(session.saves.flush()).rejects.toThrow('locked');
	});

	it('the flush waits for every save in flight', async () => {
		const { session, saves, open } = setup();
		await open(1);
		session.commit({ fill: 0.2 });
		await settle();
		let flushed = false;
		const f = session.saves.flush().then(() => (flushed = true));
		await settle();
		expect(flushed).toBe(false);
		saves[0].done.resolve(null);
		await f;
		expect(flushed).toBe(true);
	});
});

describe('undo, redo, reset and revert', () => {
	it('move the committed edit between the lists and save what they restore', async () => {
		const { session, saves, open } = setup();
		await open(1, { fill: 0.1 });
		const a = { fill: 0.1 };
		const b = { fill: 0.1, effect: 'sepia' } as Edit;
		const c = { fill: 0.3, effect: 'sepia' } as Edit;
		session.commit(b);
		session.commit(c);
		session.undo();
		expect(session.committed).toEqual(b);
		expect([session.past, session.future]).toEqual([[a], [c]]);
		session.undo();
		expect(session.working).toEqual(a);
		expect([session.past, session.future]).toEqual([[], [b, c]]);
		session.undo(); // nothing left
		session.redo();
		expect(session.committed).toEqual(b);
		expect([session.past, session.future]).toEqual([[a], [c]]);
		// a new commit drops the redo list
		session.commit({ glow: 1 });
		expect(session.future).toEqual([]);
		session.resetAll();
		expect(session.committed).toEqual({});
		expect(session.canUndo).toBe(true);
		// each save starts after the previous one ends
		for (let i = 0; i < 7; i++) {
			await settle();
			saves[i].done.resolve(null);
		}
		await session.saves.flush();
		expect(saves.map((s) => s.edit)).toEqual([b, c, b, a, b, { glow: 1 }, {}]);
		expect(saves[3].history).toEqual({ past: [], future: [b, c] });
	});

	it('revert gives the working edit the committed one back without a save', async () => {
		const { session, commands, open } = setup();
		await open(1, { fill: 0.1 });
		session.previewChange({ fill: 0.1, straighten: 4 });
		session.revert();
		expect(session.working).toEqual({ fill: 0.1 });
		expect(commands.setEdit).not.toHaveBeenCalled();
	});
});

describe('history load', () => {
	it('sets the lists from the stored history', async () => {
		const { session, open } = setup({ past: [{ fill: 0.5 }], future: [] });
		await open(1, { fill: 0.6 });
		expect(session.past).toEqual([{ fill: 0.5 }]);
		session.undo();
		expect(session.committed).toEqual({ fill: 0.5 });
	});

	it('a commit made before the reply keeps the reply from being applied', async () => {
		const { session, commands } = setup();
		const reply = deferred<EditHistory>();
		commands.editHistory.mockReturnValueOnce(reply.promise);
		session.itemChanged(1);
		session.detailsLoaded(1, { edit: {}, filter: null } as unknown as MediaInfo);
		session.commit({ fill: 0.2 });
		reply.resolve({ past: [{ glow: 1 }], future: [] });
		await settle();
		expect(session.past).toEqual([{}]);
	});

	it('a failure shows the history message', async () => {
		const { session, commands, open } = setup();
		commands.editHistory.mockRejectedValueOnce('broken');
		await open(1);
		expect(session.historyMessage).toBe('viewer.historyLoadError {"error":"broken"}');
	});

	it('a reload of the same id keeps the working edit and the history', async () => {
		const { session, open } = setup({ past: [{ fill: 0.5 }], future: [] });
		await open(1, { fill: 0.6 });
		session.previewChange({ fill: 0.9 });
		session.detailsLoaded(1, { edit: { fill: 0.6 }, filter: null } as unknown as MediaInfo);
		expect(session.working).toEqual({ fill: 0.9 });
		expect(session.past).toEqual([{ fill: 0.5 }]);
	});
});

describe('automatic fix', () => {
	it('asks without the fields it replaces and commits the reply', async () => {
		const { session, commands, open } = setup();
		await open(1, { contrast: 0.3, color: 0.2, fill: 0.1 } as Edit);
		commands.autoEdit.mockResolvedValueOnce({ contrast: 0.5, color: 0.2, fill: 0.1 } as Edit);
		await session.autoFix(true, false);
		expect(commands.autoEdit).toHaveBeenCalledWith(1, true, false, { color: 0.2, fill: 0.1 });
		expect(session.committed).toEqual({ contrast: 0.5, color: 0.2, fill: 0.1 });
	});

	it('says why when the back end cannot correct the photo, and keeps the edit', async () => {
		const { session, commands, open } = setup();
		await open(1, { fill: 0.1 } as Edit);
		commands.autoEdit.mockRejectedValueOnce('the photo cannot be read');
		await session.autoFix(true, true);
		expect(session.committed).toEqual({ fill: 0.1 });
		expect(session.historyMessage).toContain('viewer.autoFixFailed');
		expect(session.historyMessage).toContain('the photo cannot be read');
	});

	it('drops a reply after the working edit changed', async () => {
		const { session, commands, open } = setup();
		await open(1);
		const reply = deferred<Edit>();
		commands.autoEdit.mockReturnValueOnce(reply.promise);
		const run = session.autoFix(true, true);
		session.previewChange({ glow: 0.2 });
		reply.resolve({ contrast: 1 } as Edit);
		await run;
		expect(session.committed).toEqual({});
		expect(commands.setEdit).not.toHaveBeenCalled();
	});
});

describe('live preview filter', () => {
	const filter = (v: number): PreviewFilter => ({ tables: [[0, v], [0, 1], [0, 1]], matrix: null, sharpen: 0, glow: 0 });

	it('asks only for tone fields and takes the newest reply', async () => {
		const { session, commands, open } = setup();
		await open(1);
		session.previewChange({ crop: [0, 0, 0.5, 0.5] });
		expect(commands.editTables).not.toHaveBeenCalled();
		const first = deferred<PreviewFilter | null>();
		const second = deferred<PreviewFilter | null>();
		commands.editTables.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
		session.previewChange({ fill: 0.1 });
		session.previewChange({ fill: 0.2 });
		second.resolve(filter(0.8));
		await settle();
		first.resolve(filter(0.5));
		await settle();
		expect(session.filter?.tables[0]).toBe('0 0.8');
		session.previewChange({ fill: 0 });
		expect(session.filter).toBeNull();
	});

	it('starts from the details reply', () => {
		const { session } = setup();
		session.itemChanged(1);
		session.detailsLoaded(1, { edit: { fill: 0.3 }, filter: filter(0.7) } as unknown as MediaInfo);
		expect(session.filter?.tables[0]).toBe('0 0.7');
	});
});
