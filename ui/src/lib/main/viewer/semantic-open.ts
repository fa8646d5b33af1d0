// Opening a visual-search result: the viewer's pending edit saves end first; then the filter
// becomes the result's file name and the grid is fetched. When the item is there the viewer
// opens on it, and closing the viewer gives back the earlier filter, selection and scroll
// position; when it is not (or the fetch failed) they come back at once and the dialog says
// why.
import type { SemanticHit } from '$lib/backend-types';
import { failedMessage } from '$lib/i18n/message';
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
	// The viewer's pending edit saves, while it is open.
	flush: () => Promise<void>;
	// Opens the viewer at this grid position; `back` runs when it closes.
	openViewer: (position: number, back: () => Promise<void>) => void;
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
	try {
		await d.flush();
	} catch (e) {
		return failedMessage('page.msg.editingSave', e);
	}
	lib.cancelScheduledRefresh();
	const saved = save(lib);
	let failure: SemanticMessage = { key: 'page.msg.openSelected' };
	try {
		lib.filter = { ...emptyFilter(), text: hit.filename };
		await lib.fetchGrid({ keepViewer: true });
		const p = positionOf(lib.ids, hit.media_id);
		if (p >= 0) {
			d.openViewer(p, () => restore(d, saved));
			return null;
		}
	} catch (e) {
		failure = { text: errorText(e) };
	}
	try {
		await restore(d, saved);
	} catch (e) {
		// The grid keeps the result's file name as its filter: say that too.
		failure = { ...failure, then: { text: ` (${errorText(e)})` } };
	}
	return failure;
}
