// The main page's side of the print preview: the photos it opens with (the viewed photo
// while the viewer is open, else the selected photos in grid order), after the viewer's
// pending edit saves have ended so the prints carry the last edit; closing gives the focus
// back to what opened it (the menu's trigger).
import type { Id } from '$lib/backend-types';
import type { Message } from '$lib/library/library-state.svelte';
import { errorText } from '$lib/i18n/format';
import type { Focusable, FocusReturn } from '../shell/focus-return';

export interface PrintHostDeps {
	// the ids to print now; empty when there is nothing printable
	printable: () => Id[];
	flush: () => Promise<void>;
	setStatus: (m: Message) => void;
	focused: () => Focusable | null;
	focusBack: Pick<FocusReturn, 'to'>;
}

export class PrintHost {
	ids = $state.raw<Id[] | null>(null);
	#opening = false;
	#opener: Focusable | null = null;

	constructor(private readonly d: PrintHostDeps) {}

	get open(): boolean {
		return this.ids !== null;
	}

	async show(opener?: Focusable): Promise<void> {
		if (this.ids || this.#opening) return;
		const ids = this.d.printable();
		if (ids.length === 0) return;
		const focus = opener ?? this.d.focused();
		this.#opening = true;
		try {
			await this.d.flush();
			this.#opener = focus;
			this.ids = ids;
		} catch (e) {
			this.d.setStatus({ key: 'page.msg.editSave', params: { error: errorText(e) } });
		} finally {
			this.#opening = false;
		}
	}

	async close(): Promise<void> {
		if (!this.ids) return;
		this.ids = null;
		const opener = this.#opener;
		this.#opener = null;
		await this.d.focusBack.to(opener);
	}
}
