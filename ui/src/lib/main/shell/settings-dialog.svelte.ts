// Whether the settings dialog is open, and where the focus goes when it closes: back to
// what opened it (the menu's trigger, or what had the focus), when that is still in the
// document.
import { tick } from 'svelte';

export interface Focusable {
	readonly isConnected: boolean;
	focus(): void;
}

export class SettingsDialog {
	open = $state(false);
	#opener: Focusable | null = null;

	constructor(
		// The element that has the focus now, if any.
		private readonly focused: () => Focusable | null,
		private readonly afterUpdate: () => Promise<void> = tick
	) {}

	show(opener: Focusable | undefined): void {
		this.#opener = opener ?? this.focused();
		this.open = true;
	}

	async close(): Promise<void> {
		this.open = false;
		const opener = this.#opener;
		this.#opener = null;
		await this.afterUpdate();
		if (opener?.isConnected) opener.focus();
	}
}
