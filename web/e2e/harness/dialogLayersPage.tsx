// A dialog holding the kit's pop-ups, for the browser tests of layer order.
import { Dialog, DialogContent, DialogHeading, NumberPicker, Select, Tooltip } from "../../src/kit";

export function DialogLayersPage() {
  return (
    <Dialog initialOpen>
      <DialogContent>
        <DialogHeading>Layers</DialogHeading>
        <Select
          id="layers-select"
          options={[
            { value: 1, label: "First option" },
            { value: 2, label: "Second option" },
          ]}
          value={1}
        />
        <NumberPicker mode="single" id="layers-picker" options={[1, 2, 3]} />
        <Tooltip content="Tip inside">
          <span>Tip anchor</span>
        </Tooltip>
      </DialogContent>
    </Dialog>
  );
}
