// Whether the settings dialog is open, and where the focus goes when it closes: back to
// what opened it (the menu's trigger, or what had the focus), else to the library grid.
import type { Focusable, FocusReturn } from './focus-return';

export type { Focusable } from './focus-return';

export class SettingsDialog {
	open = $state(false);
	#opener: Focusable | null = null;

	constructor(
		// The element that has the focus now, if any.
		private readonly focused: () => Focusable | null,
		private readonly focusBack: Pick<FocusReturn, 'to'>
	) {}

	show(opener: Focusable | undefined): void {
		this.#opener = opener ?? this.focused();
		this.open = true;
	}

	async close(): Promise<void> {
		if (!this.open) return;
		this.open = false;
		const opener = this.#opener;
		this.#opener = null;
		await this.focusBack.to(opener);
	}
}
