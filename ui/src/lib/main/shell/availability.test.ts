// Actions that need a command this build lacks are disabled, before and after config.
import { describe, expect, it } from 'vitest';
import { CommandAvailability, onlyAvailable } from './availability.svelte';

const menus = [
	{
		id: 'edit',
		label: 'Edit',
		accessKey: 'E',
		items: [
			{ id: 'remove-from-library', label: 'Remove' },
			{ id: 'separator-x', label: '', kind: 'separator' },
			{ id: 'select-all', label: 'All' }
		]
	}
];

describe('command availability', () => {
	it('offers nothing gated until config answered', () => {
		const a = new CommandAvailability();
		expect(a.allows('remove')).toBe(false);
		expect(a.allows('select-all')).toBe(true);
	});

	it.each([
		[['remove_media_items'], false, true],
		[['reset_photo_edits', 'export'], true, false],
		[[], true, true],
		[undefined, true, true]
	])('config lists %j', (list, remove, reset) => {
		const a = new CommandAvailability();
		a.take(list);
		expect([a.allows('remove'), a.allows('trash-original'), a.allows('reset-edits')]).toEqual([remove, remove, reset]);
	});

	it('disables only the menu items whose command is missing', () => {
		const a = new CommandAvailability();
		a.take(['remove_media_items']);
		const items = onlyAvailable(menus, a)[0].items;
		expect(items.map((i) => [i.id, !!i.disabled])).toEqual([
			['remove-from-library', true],
			['separator-x', false],
			['select-all', false]
		]);
	});
});
