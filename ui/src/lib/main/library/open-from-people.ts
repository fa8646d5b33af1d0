// Showing one photo of the People panel in the library: the filter is cleared, the photo is
// listed even where the library's rules would hide it (the include id), and it becomes the one
// selected item with its row in view. A newer opening, or a filter change meanwhile, voids it.
import { emptyFilter } from '$lib/library/library-filter';
import { rowBlockOf } from '$lib/library/layout';
import type { LibraryState } from '$lib/library/library-state.svelte';
import { indexOfId } from '$lib/library/scroll-anchor';

export type OpenTarget = Pick<
	LibraryState,
	| 'openings'
	| 'includeId'
	| 'filter'
	| 'selection'
	| 'ids'
	| 'flags'
	| 'layout'
	| 'statusMessage'
	| 'cancelScheduledRefresh'
	| 'fetchBoth'
	| 'recomputeSelection'
	| 'setScrollTop'
>;

// Rows are brought in with this much of the row above still showing.
export const OPENED_ROW_MARGIN = 36;

export async function openFromPeople(lib: OpenTarget, mediaId: number): Promise<void> {
	const ticket = lib.openings.next();
	lib.includeId = mediaId;
	lib.cancelScheduledRefresh();
	lib.filter = emptyFilter();
	lib.selection.clear();
	lib.selection.anchor = -1;
	lib.selection.cursor = -1;
	try {
		await lib.fetchBoth({ keepViewer: true, viewerId: null, includeId: mediaId });
	} catch {
		if (lib.openings.isCurrent(ticket)) lib.statusMessage = { key: 'page.msg.noRefresh' };
		return;
	}
	if (!lib.openings.isCurrent(ticket) || lib.includeId !== mediaId) return;
	const p = indexOfId(lib.ids, mediaId);
	if (p < 0) {
		lib.statusMessage = { key: 'page.msg.openSelected' };
		return;
	}
	lib.selection.selectOnly(p, lib);
	lib.recomputeSelection();
	const block = rowBlockOf(lib.layout.blocks, p);
	if (block >= 0) lib.setScrollTop(Math.max(0, lib.layout.blocks[block].y - OPENED_ROW_MARGIN));
	lib.statusMessage = null;
}
