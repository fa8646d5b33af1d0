// Which page actions need a command that this build may answer with "not available": the
// back end lists those commands in its `config` reply, and every entry, button and key that
// needs one of them is disabled rather than failing. Until `config` answered, each of them
// counts as unavailable.
import type { MenuDefinition } from '$lib/menubar/menu-model';

// Page action (menu item or item-menu entry) -> the command it runs.
export const ACTION_COMMANDS: Readonly<Record<string, string>> = {
	'remove-from-library': 'remove_media_items',
	'trash-original': 'remove_media_items',
	remove: 'remove_media_items',
	trash: 'remove_media_items',
	'reset-edits': 'reset_photo_edits'
};

export class CommandAvailability {
	#unavailable = $state.raw<ReadonlySet<string> | null>(null);

	// The `unavailable` list of the config reply (missing: every command is offered).
	take(list: unknown): void {
		this.#unavailable = new Set(Array.isArray(list) ? list.filter((x): x is string => typeof x === 'string') : []);
	}

	has(command: string): boolean {
		return this.#unavailable !== null && !this.#unavailable.has(command);
	}

	// Whether the action's command (if it needs a gated one) is offered.
	allows(action: string): boolean {
		const command = ACTION_COMMANDS[action];
		return command === undefined || this.has(command);
	}
}

// The menus with every item whose command is not offered disabled.
export function onlyAvailable(menus: readonly MenuDefinition[], availability: Pick<CommandAvailability, 'allows'>): MenuDefinition[] {
	return menus.map((m) => ({
		...m,
		items: m.items.map((item) => (item.kind === 'separator' || availability.allows(item.id) ? item : { ...item, disabled: true }))
	}));
}
