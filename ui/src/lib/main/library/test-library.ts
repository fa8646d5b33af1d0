// Test fixture: a library state loaded with a grid of folders and items through its own
// fetch, as the page has it after the start (1200 x 800 view, no scroller).
import { encodeGridReply } from '$lib/library/grid-fixture';
import { LibraryState } from '$lib/library/library-state.svelte';
import { fakeTimers } from '$lib/library/fake-timers';

export const VIDEO = 1 << 24;
export const STARRED = 1 << 25;

export interface FixtureFolder {
	id: number;
	name: string;
	// the items' flags, one per item; ids are numbered from 100 in display order
	items: number[];
}

export async function loadedLibrary(folders: FixtureFolder[], sort: 'taken_at' | 'added' = 'taken_at'): Promise<LibraryState> {
	let next = 100;
	const groups = folders.map((f) => ({ id: f.id, name: f.name, count: f.items.length, taken_at: null }));
	const items = folders.flatMap((f) => f.items.map((flags) => ({ id: next++, aspect: 1, flags })));
	const reply = encodeGridReply(groups, items);
	const lib = new LibraryState(
		{ grid: async () => reply, timeline: async () => [], thumbnailLabels: async () => [] },
		fakeTimers,
		async () => {}
	);
	lib.options = { ...lib.options, ui: { ...lib.options.ui, media_sort: sort } };
	await lib.fetchBoth();
	return lib;
}
