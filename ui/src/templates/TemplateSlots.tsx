import { FeatureStub } from "../layout/FeatureStub";

// Beside "New note": the template menu's button and menu.
export function TemplateButtonSlot() {
  return <FeatureStub feature="templates" />;
}
