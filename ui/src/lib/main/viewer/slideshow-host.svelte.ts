// The main page's slideshow: opened with a list of ids (nothing while another view that
// excludes it is open; an empty list says there is nothing to show) once the viewer's
// pending edit saves have ended, closed by the overlay, after which the focus goes back to
// what opened it.
import type { Id } from '$lib/backend-types';
import type { LibraryState } from '$lib/library/library-state.svelte';
import type { Focusable, FocusReturn } from '../shell/focus-return';

export interface SlideshowHostDeps {
	lib: Pick<LibraryState, 'statusMessage'>;
	// A dialog, an edit gesture or another overlay is open.
	blocked: () => boolean;
	focused: () => Focusable | null;
	// The viewer's pending edit saves end; false when one failed (it says why).
	leaveViewer: () => Promise<boolean>;
	focusBack: Pick<FocusReturn, 'to'>;
}

export class SlideshowHost {
	ids = $state.raw<Id[]>([]);
	#returnFocus: Focusable | null = null;
	#starting = false;

	constructor(private readonly d: SlideshowHostDeps) {}

	get open(): boolean {
		return this.ids.length > 0;
	}

	async start(ids: readonly Id[], trigger?: Focusable): Promise<void> {
		if (this.open || this.#starting || this.d.blocked()) return;
		if (ids.length === 0) {
			this.d.lib.statusMessage = { key: 'slideshow.noPhotos' };
			return;
		}
		const focus = trigger ?? this.d.focused();
		this.#starting = true;
		try {
			if (!(await this.d.leaveViewer())) return;
		} finally {
			this.#starting = false;
		}
		if (this.open || this.d.blocked()) return;
		this.#returnFocus = focus;
		this.ids = [...ids];
	}

	async close(): Promise<void> {
		this.ids = [];
		const focus = this.#returnFocus;
		this.#returnFocus = null;
		await this.d.focusBack.to(focus);
	}
}
