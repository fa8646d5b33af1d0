// The addresses of an item's grid thumbnail and video sprite as the page draws them:
// they change with the item's revision (a new thumbnail, a cleared cache), so the
// browser fetches again; read in a view, they follow the library's revision count.
import type { LibraryState } from '$lib/library/library-state.svelte';
import { gridThumbUrl, spriteUrl } from '$lib/protocol-urls';

type ThumbView = Pick<LibraryState, 'revisionTick' | 'thumbs'>;

export function thumbAddress(lib: ThumbView, id: number): string {
	void lib.revisionTick;
	return gridThumbUrl(id, lib.thumbs.edited.has(id), lib.thumbs.revisions.of(id));
}

export function spriteAddress(lib: ThumbView, id: number): string {
	void lib.revisionTick;
	return spriteUrl(id, lib.thumbs.revisions.of(id));
}
