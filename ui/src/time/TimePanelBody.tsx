import { FeatureStub } from "../layout/FeatureStub";

// The body of the "Time" overlay: project, live timer and hours.
export default function TimePanelBody() {
  return <FeatureStub feature="time" />;
}
