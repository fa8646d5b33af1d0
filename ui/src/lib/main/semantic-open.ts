// Opening a visual-search result in the library: the filter becomes the result's file name and
// the grid is fetched; when the item is there it is shown (the page selects it and brings it into
// view), otherwise the earlier filter, selection and scroll position come back and the dialog
// says that the item could not be opened.
import type { SemanticHit } from '$lib/backend-types';
import { errorText } from '$lib/i18n/format';
import type { LibraryState } from '$lib/library/library-state.svelte';
import { emptyFilter, type LibraryFilter } from '$lib/library/library-filter';
import type { SemanticMessage } from '$lib/semantic/semantic-search.svelte';

type Library = Pick<
	LibraryState,
	'filter' | 'ids' | 'selection' | 'scrollTop' | 'cancelScheduledRefresh' | 'fetchGrid' | 'recomputeSelection' | 'setScrollTop'
>;

export interface SemanticOpenDeps {
	lib: Library;
	afterUpdate: () => Promise<void>;
	// Shows the item at this grid position.
	show: (position: number) => void;
}

interface SavedView {
	filter: LibraryFilter;
	ids: number[];
	starred: Map<number, boolean>;
	anchorId: number | null;
	cursorId: number | null;
	scrollTop: number;
}

function positionOf(ids: ArrayLike<number>, id: number | null): number {
	if (id === null) return -1;
	for (let i = 0; i < ids.length; i++) if (ids[i] === id) return i;
	return -1;
}

function save(lib: Library): SavedView {
	const s = lib.selection;
	const at = (p: number) => (p >= 0 && p < lib.ids.length ? lib.ids[p] : null);
	return {
		filter: { ...lib.filter },
		ids: [...s.ids],
		starred: new Map(s.starred),
		anchorId: at(s.anchor),
		cursorId: at(s.cursor),
		scrollTop: lib.scrollTop
	};
}

async function restore(d: SemanticOpenDeps, saved: SavedView): Promise<void> {
	const { lib } = d;
	lib.filter = saved.filter;
	await lib.fetchGrid({ keepViewer: true });
	const present = new Set(Array.from(lib.ids));
	lib.selection.ids = new Set(saved.ids.filter((id) => present.has(id)));
	lib.selection.starred = new Map([...lib.selection.ids].map((id) => [id, saved.starred.get(id) ?? false]));
	lib.selection.anchor = positionOf(lib.ids, saved.anchorId);
	lib.selection.cursor = positionOf(lib.ids, saved.cursorId);
	lib.recomputeSelection();
	await d.afterUpdate();
	lib.setScrollTop(saved.scrollTop);
}

export async function openSemanticResult(d: SemanticOpenDeps, hit: SemanticHit): Promise<SemanticMessage | null> {
	const { lib } = d;
	lib.cancelScheduledRefresh();
	const saved = save(lib);
	let failure: SemanticMessage = { key: 'page.msg.openSelected' };
	try {
		lib.filter = { ...emptyFilter(), text: hit.filename };
		await lib.fetchGrid({ keepViewer: true });
		const p = positionOf(lib.ids, hit.media_id);
		if (p >= 0) {
			d.show(p);
			return null;
		}
	} catch (e) {
		failure = { text: errorText(e) };
	}
	try {
		await restore(d, saved);
	} catch {
		// The grid stays as it is; the message below says what went wrong first.
	}
	return failure;
}
