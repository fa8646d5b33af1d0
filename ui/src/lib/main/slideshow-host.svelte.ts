// The main page's slideshow: opened with a list of ids (nothing while another view that
// excludes it is open; an empty list says there is nothing to show), closed by the overlay,
// after which the focus goes back to what opened it.
import { tick } from 'svelte';
import type { Id } from '$lib/backend-types';
import type { LibraryState } from '$lib/library/library-state.svelte';
import type { Focusable } from './settings-dialog.svelte';

export interface SlideshowHostDeps {
	lib: Pick<LibraryState, 'statusMessage'>;
	// A dialog, an edit gesture or another overlay is open.
	blocked: () => boolean;
	focused: () => Focusable | null;
	afterUpdate?: () => Promise<void>;
}

export class SlideshowHost {
	ids = $state.raw<Id[]>([]);
	#returnFocus: Focusable | null = null;

	constructor(private readonly d: SlideshowHostDeps) {}

	get open(): boolean {
		return this.ids.length > 0;
	}

	start(ids: readonly Id[], trigger?: Focusable): void {
		if (this.open || this.d.blocked()) return;
		if (ids.length === 0) {
			this.d.lib.statusMessage = { key: 'slideshow.noPhotos' };
			return;
		}
		this.#returnFocus = trigger ?? this.d.focused();
		this.ids = [...ids];
	}

	async close(): Promise<void> {
		this.ids = [];
		const focus = this.#returnFocus;
		this.#returnFocus = null;
		await (this.d.afterUpdate ?? tick)();
		if (focus?.isConnected) focus.focus();
	}
}
